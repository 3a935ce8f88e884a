#include "base/text_util.h"

#include <gtest/gtest.h>

#include <limits>

namespace hs {
namespace {

TEST(TextUtil, DigitFilter) {
  struct Case { Gbk in, out; };
  const Case kCases[] = {
      {"[@12a34]", "1234"}, {"无数字", ""}, {"", ""}, {"充值幻币5*100", "5100"},
  };
  for (const auto& c : kCases) EXPECT_EQ(digit_filter(c.in), c.out) << c.in;
}

TEST(TextUtil, UrlEncodingEncodesEveryUtf8Byte) {
  struct Case { Gbk in; std::string out; };
  const Case kCases[] = {
      {"", ""},
      {"ab", "%61%62"},
      {" ", "%20"},
      {"笑话", "%E7%AC%91%E8%AF%9D"},
      {"\n", "%0A"},
  };
  for (const auto& c : kCases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

TEST(TextUtil, TextToInt) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case { Gbk in; int64_t out; };
  const Case kCases[] = {
      {"", 0}, {"abc", 0}, {"12", 12}, {"  \t7天", 7}, {"30x5", 30}, {"-3", -3}, {"+4", 4},
      {"- 3", 0}, {"99999999999999999999999", kMax}, {"-99999999999999999999999", kMin},
      {"9223372036854775807", kMax}, {"007", 7},
  };
  for (const auto& c : kCases) EXPECT_EQ(text_to_int(c.in), c.out) << c.in;
}

TEST(TextUtil, SplitDropsOnlyTheEmptyLastRemainder) {
  struct Case { Gbk text, sep; std::vector<Gbk> parts; };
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
  struct Case { Gbk in; bool out; };
  const Case kCases[] = {{"123456", true}, {"", false}, {"12a", false}, {" 12", false}, {"-1", false}, {"１２", false}};
  for (const auto& c : kCases) EXPECT_EQ(is_decimal_number(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hs
