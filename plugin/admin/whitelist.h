// A group's whitelist: config.ini, section = the group number, key 白名单, one entry
// per member (the account followed by "*"), in the order of addition. The value
// functions are plain texts in, texts out; read and write go through config.ini.
// Needs: Context (config.ini) for read_whitelist / write_whitelist.
#pragma once
#include <vector>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

Gbk read_whitelist(Context& ctx, const Gbk& group);
// Whether it was saved (a failed write has its log row).
bool write_whitelist(Context& ctx, const Gbk& group, const Gbk& value);

// The whitelisted accounts in order; stray "*" make no entry.
std::vector<Gbk> whitelist_entries(GbkView value);
bool is_whitelisted(GbkView value, GbkView account);
// The value with `account` added at the end (a last entry whose "*" is missing gets it first).
Gbk whitelist_add(GbkView value, GbkView account);
// The value without the entries of `account`; every other byte stays as it was.
Gbk whitelist_remove(GbkView value, GbkView account);
// The entries two per line: "a*b\r\nc*d\r\ne*", tidied (no trailing line break).
Gbk whitelist_display(GbkView value);

}  // namespace hs
