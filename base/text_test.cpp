#include "base/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace hs {
namespace {

// GBK characters whose trail byte is an ASCII letter or backslash: 81 41, 81 61, 81 5C.
const Gbk kTrailA =
    "\x81"
    "A";
const Gbk kTrailLowerA =
    "\x81"
    "a";
const Gbk kTrailBackslash =
    "\x81"
    "\\";

TEST(Placeholders, PairsAppliedInOrderIgnoringAsciiCase) {
  struct Case {
    Gbk templ;
    std::vector<std::pair<Gbk, Gbk>> pairs;
    Gbk out;
  };
  const Case kCases[] = {
      {"到期：【到期时间】，共【自动授权天数】天",
       {{"【到期时间】", "2018年3月5日"}, {"【自动授权天数】", "7"}},
       "到期：2018年3月5日，共7天"},
      {"Hi NAME, name and NaMe", {{"name", "X"}}, "Hi X, X and X"},
      // The second pair sees the text the first one produced.
      {"AB", {{"a", "B"}, {"b", "C"}}, "CC"},
      // The inserted value is not searched again by its own pair.
      {"aa", {{"a", "aa"}}, "aaaa"},
      {"keep", {{"", "X"}}, "keep"},
      {"", {{"a", "X"}}, ""},
      {"a b c d e f", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}, "1 2 3 4 5 f"},
      // A trail byte is part of its character: neither "a" nor "A" matches inside it.
      {kTrailA + "A", {{"a", "X"}}, kTrailA + "X"},
      {kTrailLowerA, {{"A", "X"}}, kTrailLowerA},
      {kTrailA + "A", {{"AA", "X"}}, kTrailA + "A"},
  };
  for (const auto& c : kCases) {
    std::vector<Placeholder> pairs(c.pairs.begin(), c.pairs.end());
    Gbk out = substitute_placeholders(c.templ, pairs);
    EXPECT_EQ(out, c.out) << c.templ;
  }
}

TEST(Placeholders, BracedPairsAsCallersWriteThem) {
  const Gbk end = "2018年3月5日";
  EXPECT_EQ(substitute_placeholders("【自动授权天数】天后【到期时间】到期",
                                    {{"【到期时间】", end}, {"【自动授权天数】", "7"}}),
            "7天后2018年3月5日到期");
}

TEST(TextBetween, FirstStartThenNextEnd) {
  struct Case {
    Gbk text, start, end, out;
  };
  const Case kCases[] = {
      {"a[b]c", "[", "]", "b"},
      {"]x[y]z]", "[", "]", "y"},  // the end is searched after the start only
      {"no start]", "[", "]", ""},
      {"[no end", "[", "]", ""},
      {"[]", "[", "]", ""},
      {"ABC", "a", "c", ""},  // letter case matters
      {"\"url\":\"http://x/1.jpg\",", "url#引号:#引号", "#引号", "http://x/1.jpg"},
      {"检测7天未发言", "检测", "天未发言", "7"},
      {"检测天未发言", "检测", "天未发言", ""},
      // "A" inside 81 41 is not a start marker; the real one comes later.
      {kTrailA + "xAy]", "A", "]", "y"},
  };
  for (const auto& c : kCases) EXPECT_EQ(text_between(c.text, c.start, c.end), c.out) << c.text;
}

TEST(TidyLineBreaks, DropsOneOuterCrLfAndCollapsesBlankLines) {
  struct Case {
    Gbk in, out;
  };
  const Case kCases[] = {
      {"\r\nab\r\n", "ab"},
      {"\r\n\r\na\r\n\r\n", "\r\na\r\n"},  // only one pair is dropped at each end
      {"a\r\n\r\nb", "a\r\nb"},
      {"a\r\n \t　\r\n\r\nb", "a\r\n \t　\r\nb"},  // a full-width space is not white space
      {"a\r\n \t \r\nb", "a\r\nb"},
      {"你好\r\n\r\n世界", "你好\r\n世界"},
      {"a\\n\\nb", "a\\n\\nb"},  // host line breaks are left alone
      {"", ""},
      {"\r\n", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(tidy_line_breaks(c.in), c.out) << c.in;
}

TEST(SplitChars, LeadBytesAbove0x80TakeTwoBytes) {
  struct Case {
    Gbk in;
    std::vector<Gbk> out;
  };
  const Case kCases[] = {
      {"a你b", {"a", "你", "b"}},
      {"\x80"
       "a",
       {"\x80", "a"}},
      {kTrailA + "A", {kTrailA, "A"}},
      {"x\x81", {"x", "\x81"}},  // a lone last lead byte is one character
      {"", {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(split_chars(c.in), c.out) << c.in;
}

TEST(ReplaceAll, MatchesAtCharacterStartsOnly) {
  struct Case {
    Gbk text, from, to, out;
  };
  const Case kCases[] = {
      {"a\r\nb\r\n", "\r\n", "\\n", "a\\nb\\n"},
      {kTrailBackslash + "\\n", "\\n", "X", kTrailBackslash + "X"},
      {kTrailBackslash + "n", "\\n", "X", kTrailBackslash + "n"},  // 5C 6E across characters
      {"a&b&&", "&", "&amp;", "a&amp;b&amp;&amp;"},
      {"abc", "", "X", "abc"},
  };
  for (const auto& c : kCases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.out) << c.text;
}

TEST(TextUtil, DigitFilter) {
  struct Case {
    Gbk in, out;
  };
  const Case kCases[] = {
      {"[@12a34]", "1234"},
      {"无数字", ""},
      {"", ""},
      {"充值幻币5*100", "5100"},
  };
  for (const auto& c : kCases) EXPECT_EQ(digit_filter(c.in), c.out) << c.in;
}

TEST(TextUtil, UrlEncodingEncodesEveryUtf8Byte) {
  struct Case {
    Gbk in;
    std::string out;
  };
  const Case kCases[] = {
      {"", ""}, {"ab", "%61%62"}, {" ", "%20"}, {"笑话", "%E7%AC%91%E8%AF%9D"}, {"\n", "%0A"},
  };
  for (const auto& c : kCases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

TEST(TextUtil, TextToInt) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    Gbk in;
    int64_t out;
  };
  const Case kCases[] = {
      {"", 0},
      {"abc", 0},
      {"12", 12},
      {"  \t7天", 7},
      {"30x5", 30},
      {"-3", -3},
      {"+4", 4},
      {"- 3", 0},
      {"99999999999999999999999", kMax},
      {"-99999999999999999999999", kMin},
      {"9223372036854775807", kMax},
      {"007", 7},
  };
  for (const auto& c : kCases) EXPECT_EQ(text_to_int(c.in), c.out) << c.in;
}

TEST(TextUtil, SplitDropsOnlyTheEmptyLastRemainder) {
  struct Case {
    Gbk text, sep;
    std::vector<Gbk> parts;
  };
  const Case kCases[] = {
      {"111|222", "|", {"111", "222"}},
      {"614|613|", "|", {"614", "613"}},
      {"a||b", "|", {"a", "", "b"}},
      {"", "|", {}},
      {"|", "|", {""}},
      {"alone", "|", {"alone"}},
      {"1*2*", "*", {"1", "2"}},
      {"abc", "", {"abc"}},
      // 0x7C is also a GBK trail byte: "乗" is 81 7C and is not a separator.
      {"\x81\x7C|x", "|", {"\x81\x7C", "x"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(split(c.text, c.sep), c.parts) << c.text;
}

TEST(TextUtil, GbkFindMatchesAtCharacterStartsOnly) {
  EXPECT_EQ(gbk_find("\x81\x5C\\", "\\"), 2u);  // 81 5C is one character
  EXPECT_EQ(gbk_find("ab]cd]", "]", 3), 5u);
  EXPECT_EQ(gbk_find("abc", "x"), GbkView::npos);
}

TEST(TextUtil, IsDecimalNumber) {
  struct Case {
    Gbk in;
    bool out;
  };
  const Case kCases[] = {{"123456", true}, {"", false},   {"12a", false},
                         {" 12", false},   {"-1", false}, {"１２", false}};
  for (const auto& c : kCases) EXPECT_EQ(is_decimal_number(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hs
