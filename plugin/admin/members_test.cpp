#include "admin/members.h"

#include <gtest/gtest.h>

#include <limits>

#include "fakes.h"

namespace hs {
namespace {

using test::Call;
using test::TestContext;

// A member list as the host gives it: one JSON object per member, uin last, the
// role and the joining between last_speak_time and uin.
Gbk member_list(const std::vector<Member>& members) {
  constexpr const char* kRoleCodes[] = {"", "0", "1", "2"};
  Gbk text = "{\"ec\":0,\"mems\":[";
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    text += i ? "," : "";
    text += "{\"card\":\"名片\",\"last_speak_time\":" + std::to_string(m.last_speak) +
            ",\"join_time\":" + std::to_string(m.joined) + ",\"nick\":\"昵称}\"";
    if (m.role != Role::Unknown) text += Gbk(",\"role\":") + kRoleCodes[static_cast<int>(m.role)];
    text += ",\"uin\":" + m.account + "}";
  }
  return text + "]}";
}

TEST(Members, PatternTakesEveryCompleteMemberInOrder) {
  struct Case {
    Gbk text;
    std::vector<Member> members;
  };
  const std::vector<Member> kWithRoles = {{1519632429, "111", 1500000000, Role::Owner},
                                          {0, "222", 1519000000, Role::Admin},
                                          {9999999999, "333", 0, Role::Member},
                                          {5, "444", 7, Role::Unknown}};
  const Case kCases[] = {
      {member_list(kWithRoles), kWithRoles},
      {"", {}},
      {"not a member list", {}},
      // Cut inside the second member: only the first is complete.
      {member_list({{5, "111"}, {6, "222"}})
           .substr(0, member_list({{5, "111"}, {6, "222"}}).size() - 8),
       {{5, "111"}}},
      // Keys are matched without regard to case.
      {"{\"LAST_SPEAK_TIME\":7,\"UIN\":444}", {{7, "444"}}},
      // Eleven digits are no last-speak time.
      {"{\"last_speak_time\":12345678901,\"uin\":555}", {}},
      // "." does not cross a line break.
      {"{\"last_speak_time\":7,\n\"uin\":666}", {}},
      // A record of the original form, without role or joining; a joining before
      // last_speak_time belongs to no match; codes beyond the three, eleven digits and
      // keys inside a name (escaped quotes) are not read.
      {"{\"card\":\"\",\"join_time\":9,\"last_speak_time\":7,\"uin\":1}", {{7, "1"}}},
      {"{\"last_speak_time\":7,\"role\":3,\"join_time\":12345678901,\"uin\":2}", {{7, "2"}}},
      {"{\"last_speak_time\":7,\"nick\":\"\\\"role\\\":0,\\\"join_time\\\":9\",\"uin\":3}",
       {{7, "3"}}},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_members(c.text), c.members) << c.text;
}

TEST(Members, FiveMegabyteListIsParsedWhole) {
  std::vector<Member> members;
  for (int i = 0; i < 60000; ++i)
    members.push_back({1500000000 + i, std::to_string(100000 + i), 1400000000, Role::Member});
  const Gbk text = member_list(members);
  ASSERT_GT(text.size(), 5u * 1024 * 1024);
  EXPECT_EQ(parse_members(text), members);
}

TEST(Members, ThresholdCountsFromSixInTheMorningOfNewYear1970) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    DateTime now;
    int64_t days;
    int32_t threshold;
  };
  const Case kCases[] = {
      {{2018, 3, 5, 14, 7, 9}, 7, 1519632429},
      {{2018, 3, 5, 14, 7, 9}, 0, 1520237229},
      {{1970, 1, 1, 6, 0, 0}, 0, 0},
      {{1970, 1, 1, 0, 0, 0}, 0, -21600},
      {{2018, 3, 1, 0, 0, 0}, 1, 1519754400},  // across the end of February
      {{2018, 3, 5, 14, 7, 9}, std::numeric_limits<int64_t>::max(), kMin},
      {{2040, 1, 1, 0, 0, 0}, 0, kMax},
  };
  for (const auto& c : kCases) EXPECT_EQ(speak_threshold(c.now, c.days), c.threshold) << c.days;
}

TEST(Members, InactiveAreThoseWhoNeitherSpokeNorJoinedAfterTheThreshold) {
  TestContext t;  // the clock stands at 2018-03-05 14:07:09; 7 days before is 1519632429
  constexpr int64_t kThreshold = 1519632429;
  t.host.members["123"] = member_list({
      {kThreshold, "111", kThreshold, Role::Member},      // silent since the threshold: inactive
      {kThreshold + 1, "222", 1500000000, Role::Member},  // spoke after it
      {0, "333", 1500000000, Role::Member},               // never spoke, joined long ago
      {0, "444", kThreshold + 1, Role::Member},           // never spoke, joined a day ago
      {0, "555", 0, Role::Unknown},                       // the original form
      {0, "666", 1500000000, Role::Owner},                // never kicked, never mentioned
      {0, "777", 1500000000, Role::Admin},
      {0, "10001", 1500000000, Role::Member},  // the robot itself
  });
  EXPECT_EQ(list_inactive(t.ctx, "10001", "123", 7), "111*333*555*");
  EXPECT_EQ(list_all_members(t.ctx, "10001", "123"), "111*222*333*444*555*666*777*10001*");
  EXPECT_EQ(t.host.calls, (std::vector<Call>{{"Api_GetGroupMemberA", {"10001", "123"}},
                                             {"Api_GetGroupMemberA", {"10001", "123"}}}));
}

TEST(Members, ListItemsSkipStrayStars) {
  struct Case {
    Gbk list;
    std::vector<Gbk> items;
  };
  const Case kCases[] = {
      {"111*222*", {"111", "222"}},
      {"", {}},
      {"*", {}},
      {"**111***222", {"111", "222"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(list_items(c.list), c.items) << c.list;
}

}  // namespace
}  // namespace hs
