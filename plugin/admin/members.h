// The group's members as the host lists them: the member pattern over the host's
// member list text, with each record's role and joining time where the host gives
// them; the last-speak threshold of an inactive-member detection, and the
// "*"-terminated account lists that the detection and the mention runs use.
// Needs: Context (host for the member list), the pattern matcher.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/date_time.h"
#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

// A member's place in the group, as the host's "role" code says it (0, 1, 2);
// Unknown when the record has none.
enum class Role { Unknown, Owner, Admin, Member };

struct Member {
  int64_t last_speak = 0;  // seconds since 1970.01.01 06:00:00 local time, as the host counts
  Gbk account;
  int64_t joined = 0;  // the same count for the joining; 0 when the host does not say
  Role role = Role::Unknown;
  bool operator==(const Member&) const = default;
};

// Every match of the member pattern, in text order. The role ("role":N) and the
// joining time ("join_time":N) are read inside the match, between last_speak_time and
// uin, where the pattern lets a record carry more keys.
std::vector<Member> parse_members(GbkView member_list);

// Whole seconds from 1970.01.01 06:00:00 to `days` calendar days before `now`,
// held within 32 bits (a day count beyond the calendar gives the earliest day).
int32_t speak_threshold(const DateTime& now, int64_t days);

// What the roles in a member list mean for the group's administration: the accounts
// it never touches (the robot itself, the owner, the admins; an account listed twice
// is protected when any of its records is), and whether the robot's own record says
// it is a plain member, without the right to kick. A list without the robot's role
// says nothing against it.
struct GroupRoles {
  std::set<Gbk> protected_accounts;
  bool robot_is_plain_member = false;
  bool protects(const Gbk& account) const { return protected_accounts.count(account) > 0; }
};
GroupRoles group_roles(const std::vector<Member>& members, GbkView robot);

// "*"-terminated accounts of the members who neither spoke nor joined after the
// threshold of `days`, in the member list's order, protected members left out.
Gbk list_inactive(Context& ctx, const Gbk& robot, const Gbk& group, int64_t days);
// "*"-terminated accounts of every member the pattern finds.
Gbk list_all_members(Context& ctx, const Gbk& robot, const Gbk& group);
// The member list as the host gives it now.
std::vector<Member> fetch_members(Context& ctx, const Gbk& robot, const Gbk& group);

// The items of a "*"-terminated list; empty items (stray "*") are not members.
std::vector<Gbk> list_items(GbkView list);

}  // namespace hs
