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
constexpr size_t kMaxTimeDigits = 10;

// The host's role codes.
constexpr Role kRoles[] = {Role::Owner, Role::Admin, Role::Member};

// The digits right after `key` in a record (the key with its quotes and colon), at
// most `max_digits` of them; nullopt without the key or digits. A name a member chose
// cannot spell a key: its quotes arrive escaped.
std::optional<int64_t> number_after(GbkView record, GbkView key, size_t max_digits) {
  const size_t at = record.find(key);
  if (at == GbkView::npos) return std::nullopt;
  const GbkView rest = record.substr(at + key.size());
  size_t digits = 0;
  while (digits < rest.size() && digits <= max_digits && rest[digits] >= '0' && rest[digits] <= '9')
    ++digits;
  if (digits == 0 || digits > max_digits) return std::nullopt;
  return text_to_int(rest.substr(0, digits));
}

Role role_of(GbkView record) {
  const auto code = number_after(record, "\"role\":", 1);
  return code && *code < static_cast<int64_t>(std::size(kRoles)) ? kRoles[*code] : Role::Unknown;
}

Gbk join_accounts(const std::vector<Member>& members, auto keep) {
  Gbk list;
  for (const Member& m : members)
    if (keep(m)) list += m.account + "*";
  return list;
}

}  // namespace

std::vector<Member> parse_members(GbkView member_list) {
  std::vector<Member> members;
  Pattern pattern;
  if (!pattern.prepare(kMemberPattern, member_list)) return members;
  members.reserve(pattern.match_count());
  for (int i = 1; i <= pattern.match_count(); ++i) {
    const Gbk record = pattern.match_text(i);
    members.push_back({text_to_int(pattern.sub_match_text(i, 1)), pattern.sub_match_text(i, 2),
                       number_after(record, "\"join_time\":", kMaxTimeDigits).value_or(0),
                       role_of(record)});
  }
  return members;
}

int32_t speak_threshold(const DateTime& now, int64_t days) {
  const DateTime instant = add_days(now, -days);
  const double seconds = std::round((to_serial(instant) - to_serial(kSpeakEpoch)) * 86400.0);
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(seconds < kMin ? kMin : seconds > kMax ? kMax : seconds);
}

GroupRoles group_roles(const std::vector<Member>& members, GbkView robot) {
  GroupRoles roles;
  roles.protected_accounts.insert(Gbk(robot));
  bool robot_may = false;
  for (const Member& m : members) {
    const bool ranked = m.role == Role::Owner || m.role == Role::Admin;
    if (ranked) roles.protected_accounts.insert(m.account);
    if (m.account != robot) continue;
    robot_may = robot_may || ranked;
    roles.robot_is_plain_member = roles.robot_is_plain_member || m.role == Role::Member;
  }
  roles.robot_is_plain_member = roles.robot_is_plain_member && !robot_may;
  return roles;
}

std::vector<Member> fetch_members(Context& ctx, const Gbk& robot, const Gbk& group) {
  if (!ctx.host) return {};
  return parse_members(ctx.host->get_group_member_a(robot, group));
}

Gbk list_inactive(Context& ctx, const Gbk& robot, const Gbk& group, int64_t days) {
  if (!ctx.clock) return {};
  const int32_t threshold = speak_threshold(ctx.clock->now(), days);
  // A member who joined after the threshold has not been silent for the whole time.
  const std::vector<Member> members = fetch_members(ctx, robot, group);
  const GroupRoles roles = group_roles(members, robot);
  return join_accounts(members, [&](const Member& m) {
    return m.last_speak <= threshold && m.joined <= threshold && !roles.protects(m.account);
  });
}

Gbk list_all_members(Context& ctx, const Gbk& robot, const Gbk& group) {
  return join_accounts(fetch_members(ctx, robot, group), [](const Member&) { return true; });
}

std::vector<Gbk> list_items(GbkView list) {
  std::vector<Gbk> items;
  for (Gbk& item : split(list, "*"))
    if (!item.empty()) items.push_back(std::move(item));
  return items;
}

}  // namespace hs
