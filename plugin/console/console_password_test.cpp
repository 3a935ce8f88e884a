#include "console/console_password.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "frame/config.h"

namespace hs::test {
namespace {

TEST(ConsolePassword, StoresOnlyASaltedHashThatMatchesOnlyItsPassword) {
  const std::string a = hash_console_password("geheim");
  const std::string b = hash_console_password("geheim");
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_TRUE(a.starts_with("scrypt$32768$8$1$"));
  EXPECT_TRUE(console_password_matches("geheim", a));
  EXPECT_TRUE(console_password_matches("geheim", b));
  EXPECT_FALSE(console_password_matches("Geheim", a));
  EXPECT_FALSE(console_password_matches("", a));
  const std::string kNotHashes[] = {"",
                                    "geheim",
                                    "scrypt$32768$8$1$zz$00",
                                    "scrypt$3$8$1$00$" + std::string(64, '0'),
                                    "scrypt$1048576000$8$1$00$" + std::string(64, '0'),
                                    a.substr(0, a.size() - 2)};
  for (const std::string& s : kNotHashes) {
    EXPECT_FALSE(is_console_password_hash(s)) << s;
    EXPECT_FALSE(console_password_matches("geheim", s)) << s;
  }
}

TEST(ConsolePassword, TheSettingHoldsTheHashAndAPlainTextIsReplacedByItsHash) {
  TestContext tc;
  ASSERT_TRUE(set_console_password(tc.ctx, "first pass"));
  Gbk stored = setting(tc.ctx, "服务", "控制台口令");
  EXPECT_TRUE(is_console_password_hash(stored));
  EXPECT_TRUE(console_password_matches("first pass", stored));

  tc.set("/幻枢/config.ini", "服务", "控制台口令", "typed by hand");
  EXPECT_TRUE(console_password_set(tc.ctx));
  stored = setting(tc.ctx, "服务", "控制台口令");
  EXPECT_TRUE(console_password_matches("typed by hand", stored));
  ASSERT_EQ(tc.view.of("log").size(), 1u);
  EXPECT_EQ(tc.view.of("log")[0].args[3], "控制台口令已改存为散列");

  ASSERT_TRUE(set_console_password(tc.ctx, ""));
  EXPECT_FALSE(console_password_set(tc.ctx));
}

}  // namespace
}  // namespace hs::test
