// The rules file: the shipped one reads, and each kind of bad entry is refused with a
// reason that names it.
#include "rule_book.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace hs::service {
namespace {

std::string shipped() {
  std::ifstream f(HS_GAME_RULES, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The rules file and the reasons are UTF-8.
std::string U(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The shipped text with the first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(RuleBook, TheShippedRulesRead) {
  std::string error;
  auto book = parse_rule_book(shipped(), &error);
  ASSERT_TRUE(book) << error;
  EXPECT_EQ(book->sign_in_reward, 100);
  EXPECT_EQ(book->items.size(), 4u);
  ASSERT_TRUE(book->seed("南瓜"));
  EXPECT_EQ(book->seed("南瓜")->grow_minutes, 60);
  EXPECT_EQ(book->pet("麒麟")->chance_percent, 15);
  EXPECT_EQ(book->weapon("木头"), nullptr);
  // Fertiliser is worth buying on every seed: the extra harvest sells for more than it costs.
  for (const auto& seed : book->seeds) {
    const int64_t extra = seed.yield * (100 + book->fertilize_yield_percent) / 100 - seed.yield;
    EXPECT_GT(extra * seed.sell_price, book->fertilize_price) << seed.name;
  }
}

// Entries added after the first rules have defaults: a file without them still reads.
TEST(RuleBook, LaterEntriesHaveDefaults) {
  std::string text = shipped();
  for (const char* line : {"duplicate_seconds=5\n", "stamina_max=40\n", "welfare_max_percent=1\n"})
    text = with(text, line, "");
  std::string error;
  auto book = parse_rule_book(text, &error);
  ASSERT_TRUE(book) << error;
  EXPECT_EQ(book->duplicate_seconds, 5);
  EXPECT_EQ(book->stamina_max, 40);
  EXPECT_EQ(book->welfare_max_percent, 1);
  EXPECT_FALSE(parse_rule_book(with(shipped(), "stamina_max=40", "stamina_max=x"), &error));
}

TEST(RuleBook, BadEntriesAreNamed) {
  const std::string text = shipped();
  struct Case {
    std::string text, reason;
  };
  const Case kCases[] = {
      {with(text, "sign_in_reward=100\n", ""), "[economy] lacks sign_in_reward"},
      {with(text, "sign_in_reward=100", "sign_in_reward=lots"),
       "[economy] sign_in_reward: \"lots\" is not a whole number"},
      {with(text, "sign_in_reward=100", "sign_in_reward=-5"),
       "[economy] sign_in_reward: -5 is outside 0.."},
      {with(text, "sign_in_reward=100", "sign_in_reward=100\nsign_in_rewrad=5"),
       "[economy] sign_in_rewrad: unknown entry"},
      {with(text, "sign_in_reward=100", "sign_in_reward=100\nsign_in_reward=5"),
       "[economy] sign_in_reward: given twice"},
      {with(text, "loot_max=200", "loot_max=5"), "[economy] loot_min is above loot_max"},
      {with(text, "start_plots=4", "start_plots=40"), "[farm] start_plots is above max_plots"},
      {with(text, U(u8"[seed 白菜]\nprice=5\n"), U(u8"[seed 白菜]\n")),
       U(u8"[seed 白菜] lacks price")},
      {with(text, "grow_minutes=60", "grow_minutes=0"),
       U(u8"[seed 南瓜] grow_minutes: 0 is outside 1..")},
      {with(text, U(u8"[item 巧克力]"), U(u8"[item 玫瑰]")),
       U(u8"[item 玫瑰]: the name is used twice")},
      {with(text, U(u8"[item 巧克力]"), U(u8"[item 巧克|力]")), "the name must be"},
      {with(text, U(u8"[seed 白菜]"), U(u8"[seed 玫瑰]")),
       U(u8"[seed 玫瑰] has the name of an item or weapon")},
      {with(text, U(u8"[pet 小火龙]"), U(u8"[dragon 小火龙]")),
       U(u8"[dragon 小火龙]: unknown kind of entry")},
      {with(text, "[clan]", "[clans]"), "the section [clan] is missing"},
      {with(with(text, "dungeon=1", "dungeon=0"), "dungeon=1", "dungeon=0"),
       "no dungeon [monster ...]"},
      {with(text, U(u8"[boss 魔尊]\nhp=5000\nreward=10000\n"), ""), "no [boss ...] entry"},
      {with(text, "[economy]", "[economy"), "a header without ]"},
      {"price=5\n" + text, "line 1: expected key=value inside a [section]"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(parse_rule_book(c.text, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error << " / " << c.reason;
  }
}

TEST(RuleBook, ErrorsGiveTheLine) {
  std::string error;
  EXPECT_FALSE(parse_rule_book(with(shipped(), "grow_minutes=60", "grow_minutes=x"), &error));
  EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  EXPECT_FALSE(load_rule_book("/nonexistent/game-rules.ini", &error));
  EXPECT_EQ(error, "/nonexistent/game-rules.ini: cannot be read");
}

}  // namespace
}  // namespace hs::service
