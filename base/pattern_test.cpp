#include "base/pattern.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

TEST(Pattern, MatchesCaselessGlobalWithGroups) {
  Pattern p;
  ASSERT_TRUE(p.prepare("\"url\":\"(.*?)\"", "{\"URL\":\"a.jpg\",\"url\":\"b.jpg\"}"));
  EXPECT_EQ(p.pattern(), "\"url\":\"(.*?)\"");
  EXPECT_EQ(p.match_count(), 2);
  EXPECT_EQ(p.match_text(1), "\"URL\":\"a.jpg\"");
  EXPECT_EQ(p.sub_match_text(1, 1), "a.jpg");
  EXPECT_EQ(p.sub_match_text(2, 1), "b.jpg");
  EXPECT_EQ(p.sub_match_count(), 1);
  // Absent items are empty.
  EXPECT_EQ(p.match_text(0), "");
  EXPECT_EQ(p.match_text(3), "");
  EXPECT_EQ(p.sub_match_text(1, 2), "");
  EXPECT_EQ(p.sub_match_text(3, 1), "");
}

TEST(Pattern, CountsAndTextsOverTables) {
  struct Case {
    Gbk pattern, subject;
    std::vector<Gbk> matches;
  };
  const Case kCases[] = {
      {"[0-9]", "[@12a34]", {"1", "2", "3", "4"}},
      // "." does not cross a line feed; "^" and "$" work per line.
      {"a.c", "a\nc abc", {"abc"}},
      {"^x.*$", "x1\ny\nx2", {"x1", "x2"}},
      // GBK text is matched as characters: a trail byte 0x5B ("[") or 0x41 ("A") is
      // no ASCII character.
      {"[\\[A]", "\x81\x5B\x81\x41", {}},
      {"幻.", "幻枢幻a", {"幻枢", "幻a"}},
      {"、<a href=\"([0-9]{1,3})\\.htm\"",
       "、<a href=\"12.htm\"x、<a href=\"7.htm\"",
       {"、<a href=\"12.htm\"", "、<a href=\"7.htm\""}},
      // A rejected pattern gives no matches.
      {"(", "((", {}},
      {"", "ab", {"", "", ""}},
  };
  for (const auto& c : kCases) {
    Pattern p;
    EXPECT_EQ(p.prepare(c.pattern, c.subject), !c.matches.empty()) << c.pattern;
    std::vector<Gbk> got;
    for (int i = 1; i <= p.match_count(); ++i) got.push_back(p.match_text(i));
    EXPECT_EQ(got, c.matches) << c.pattern;
  }
}

TEST(Pattern, MemberPatternTakesBothGroups) {
  const Gbk members =
      "{\"last_speak_time\":1500000000,\"card\":\"甲\",\"uin\":111},"
      "{\"last_speak_time\":16,\"uin\":222}";
  Pattern p;
  ASSERT_TRUE(p.prepare("last_speak_time\":([0-9]{1,10})\\,.*?uin\":([0-9]*?)\\}", members));
  ASSERT_EQ(p.match_count(), 2);
  EXPECT_EQ(p.sub_match_text(1, 1), "1500000000");
  EXPECT_EQ(p.sub_match_text(1, 2), "111");
  EXPECT_EQ(p.sub_match_text(2, 1), "16");
  EXPECT_EQ(p.sub_match_text(2, 2), "222");
  EXPECT_EQ(p.sub_match_count(), 2);
}

TEST(Pattern, ReplaceKeepsUnmatchedBytesAndExpandsGroups) {
  struct Case {
    Gbk pattern, subject, replacement, out;
  };
  const Case kCases[] = {
      {"(\\d+)-(\\d+)", "1-2 和 3-4", "$2:$1", "2:1 和 4:3"},
      {"\\\\n", "a\\nb\\n", "\r\n", "a\r\nb\r\n"},
      {"x", "axbx", "[$&]$$", "a[x]$b[x]$"},
      {"b", "abc", "<$`|$'>", "a<a|c>c"},
      {"(a)", "a", "$2$1$", "$2a$"},
      {"none", "原样\xFF保留", "z", "原样\xFF保留"},  // no match: the subject byte for byte
      {"[0-9]",
       "\xFF"
       "1\x81",
       "#", "\xFF#\x81"},  // invalid bytes outside matches survive
  };
  for (const auto& c : kCases) {
    Pattern p;
    p.prepare(c.pattern, c.subject);
    EXPECT_EQ(p.replace(c.replacement), c.out) << c.pattern;
  }
}

TEST(Pattern, CopyKeepsTheResultsAndAFreshPrepareDropsThem) {
  Pattern p;
  p.prepare("(b)", "abab");
  Pattern copy = p;
  p.prepare("z", "abab");
  EXPECT_EQ(p.match_count(), 0);
  EXPECT_EQ(p.sub_match_count(), 0);
  EXPECT_EQ(copy.match_count(), 2);
  EXPECT_EQ(copy.sub_match_text(2, 1), "b");
}

TEST(Pattern, CatastrophicPatternEndsWithoutHanging) {
  Pattern p;
  p.prepare("(a+)+$", std::string(40, 'a') + "!");
  EXPECT_EQ(p.match_count(), 0);
}

}  // namespace
}  // namespace hs
