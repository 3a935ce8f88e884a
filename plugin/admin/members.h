// The group's members as the host lists them: the member pattern over the host's
// member list text, the last-speak threshold of an inactive-member detection, and
// the "*"-terminated account lists that the detection and the mention runs use.
// Needs: Context (host for the member list), the pattern matcher.
#pragma once
#include <cstdint>
#include <vector>

#include "base/date_time.h"
#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

struct Member {
  int64_t last_speak = 0;  // seconds since 1970.01.01 06:00:00 local time, as the host counts
  Gbk account;
  bool operator==(const Member&) const = default;
};

// Every match of the member pattern, in text order.
std::vector<Member> parse_members(GbkView member_list);

// Whole seconds from 1970.01.01 06:00:00 to `days` calendar days before `now`,
// held within 32 bits (a day count beyond the calendar gives the earliest day).
int32_t speak_threshold(const DateTime& now, int64_t days);

// "*"-terminated accounts of the members whose last-speak time is not after the
// threshold of `days`, in the member list's order.
Gbk list_inactive(Context& ctx, const Gbk& robot, const Gbk& group, int64_t days);
// "*"-terminated accounts of every member the pattern finds.
Gbk list_all_members(Context& ctx, const Gbk& robot, const Gbk& group);

// The items of a "*"-terminated list; empty items (stray "*") are not members.
std::vector<Gbk> list_items(GbkView list);

}  // namespace hs
