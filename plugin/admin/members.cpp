#include "admin/members.h"

#include <cmath>
#include <limits>

#include "base/pattern.h"
#include "base/text.h"

namespace hs {
namespace {

// last_speak_time, one to ten digits and a comma, then the nearest uin with its digits
// and the closing brace. The text is not parsed as JSON.
constexpr GbkView kMemberPattern = "last_speak_time\":([0-9]{1,10})\\,.*?uin\":([0-9]*?)\\}";

constexpr DateTime kSpeakEpoch{1970, 1, 1, 6, 0, 0};

Gbk join_accounts(const std::vector<Member>& members, int64_t threshold, bool all) {
  Gbk list;
  for (const Member& m : members)
    if (all || m.last_speak <= threshold) list += m.account + "*";
  return list;
}

std::vector<Member> fetch(Context& ctx, const Gbk& robot, const Gbk& group) {
  if (!ctx.host) return {};
  return parse_members(ctx.host->get_group_member_a(robot, group));
}

}  // namespace

std::vector<Member> parse_members(GbkView member_list) {
  std::vector<Member> members;
  Pattern pattern;
  if (!pattern.prepare(kMemberPattern, member_list)) return members;
  members.reserve(pattern.match_count());
  for (int i = 1; i <= pattern.match_count(); ++i)
    members.push_back({text_to_int(pattern.sub_match_text(i, 1)), pattern.sub_match_text(i, 2)});
  return members;
}

int32_t speak_threshold(const DateTime& now, int64_t days) {
  const DateTime instant = add_days(now, -days);
  const double seconds = std::round((to_serial(instant) - to_serial(kSpeakEpoch)) * 86400.0);
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(seconds < kMin ? kMin : seconds > kMax ? kMax : seconds);
}

Gbk list_inactive(Context& ctx, const Gbk& robot, const Gbk& group, int64_t days) {
  if (!ctx.clock) return {};
  const int32_t threshold = speak_threshold(ctx.clock->now(), days);
  return join_accounts(fetch(ctx, robot, group), threshold, false);
}

Gbk list_all_members(Context& ctx, const Gbk& robot, const Gbk& group) {
  return join_accounts(fetch(ctx, robot, group), 0, true);
}

std::vector<Gbk> list_items(GbkView list) {
  std::vector<Gbk> items;
  for (Gbk& item : split(list, "*"))
    if (!item.empty()) items.push_back(std::move(item));
  return items;
}

}  // namespace hs
