#include "admin/whitelist.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

TEST(Whitelist, MembershipIsByWholeEntry) {
  struct Case {
    Gbk value, account;
    bool listed;
  };
  const Case kCases[] = {
      {"111*222*", "111", true},    {"111*222*", "222", true}, {"111*222*", "11", false},
      {"111*222*", "1222", false},  {"122*", "22", false},     {"", "1", false},
      {"**111***222", "222", true},  // stray "*" and a last entry without its "*"
      {"111*", "", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(is_whitelisted(c.value, c.account), c.listed) << c.value << " " << c.account;
}

TEST(Whitelist, AddAppendsAnEntry) {
  struct Case {
    Gbk value, account, out;
  };
  const Case kCases[] = {
      {"", "222", "222*"},
      {"111*", "222", "111*222*"},
      // A last entry without its "*" is not run together with the new one.
      {"111", "222", "111*222*"},
  };
  for (const auto& c : kCases) EXPECT_EQ(whitelist_add(c.value, c.account), c.out) << c.value;
}

TEST(Whitelist, RemoveTakesOnlyThatMembersEntries) {
  struct Case {
    Gbk value, account, out;
  };
  const Case kCases[] = {
      {"122*22*", "22", "122*"},
      {"22*122*", "22", "122*"},
      {"111*22*333*", "22", "111*333*"},
      {"22*122*22*", "22", "122*"},
      {"**22***122", "22", "****122"},
      {"111*222", "222", "111*"},
      {"111*", "22", "111*"},
  };
  for (const auto& c : kCases) EXPECT_EQ(whitelist_remove(c.value, c.account), c.out) << c.value;
}

TEST(Whitelist, DisplayShowsTwoEntriesPerLine) {
  struct Case {
    Gbk value, out;
  };
  const Case kCases[] = {
      {"a*", "a*"},
      {"a*b*", "a*b"},
      {"a*b*c*d*", "a*b\r\nc*d"},
      {"a*b*c*d*e*", "a*b\r\nc*d\r\ne*"},
      {"a**b*", "a*b"},
  };
  for (const auto& c : kCases) EXPECT_EQ(whitelist_display(c.value), c.out) << c.value;
}

}  // namespace
}  // namespace hs
