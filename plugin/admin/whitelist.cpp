#include "admin/whitelist.h"

#include "admin/members.h"
#include "base/text.h"
#include "frame/config.h"

namespace hs {
namespace {
constexpr const char* kWhitelistKey = "白名单";
}  // namespace

Gbk read_whitelist(Context& ctx, const Gbk& group) { return setting(ctx, group, kWhitelistKey); }

bool write_whitelist(Context& ctx, const Gbk& group, const Gbk& value) {
  return set_setting(ctx, group, kWhitelistKey, value);
}

std::vector<Gbk> whitelist_entries(GbkView value) { return list_items(value); }

bool is_whitelisted(GbkView value, GbkView account) {
  if (account.empty()) return false;
  for (const Gbk& entry : whitelist_entries(value))
    if (entry == account) return true;
  return false;
}

Gbk whitelist_add(GbkView value, GbkView account) {
  Gbk out(value);
  if (!out.empty() && !out.ends_with("*")) out += "*";
  out += account;
  out += "*";
  return out;
}

Gbk whitelist_remove(GbkView value, GbkView account) {
  // Entries are the runs between "*" ("*" is below every GBK trail byte, so a byte
  // scan cannot split a character); a matching run goes with the "*" after it.
  Gbk out;
  size_t start = 0;
  while (start < value.size()) {
    size_t star = value.find('*', start);
    size_t end = star == GbkView::npos ? value.size() : star + 1;
    GbkView entry = value.substr(start, (star == GbkView::npos ? value.size() : star) - start);
    if (entry.empty() || entry != account) out.append(value.substr(start, end - start));
    start = end;
  }
  return out;
}

Gbk whitelist_display(GbkView value) {
  Gbk list;
  const std::vector<Gbk> entries = whitelist_entries(value);
  for (size_t i = 0; i < entries.size(); ++i) list += entries[i] + (i % 2 == 0 ? "*" : "\r\n");
  return tidy_line_breaks(list);
}

}  // namespace hs
