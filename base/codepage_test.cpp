#include "base/codepage.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

TEST(Codepage, RoundTripsBetweenGbkAndUtf8) {
  struct Case {
    Gbk gbk;
    std::string utf8;
  };
  const Case kCases[] = {
      {"", ""},
      {"abc 123", "abc 123"},
      {"幻枢插件已经开启", u8s(u8"幻枢插件已经开启")},
      {"笑话★{br}", u8s(u8"笑话★{br}")},
      {"\x80", u8s(u8"€")},  // code page 936 puts the euro sign at 0x80
      {"丁A", u8s(u8"丁A")},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(gbk_to_utf8(c.gbk), c.utf8) << c.utf8;
    EXPECT_EQ(utf8_to_gbk(c.utf8), c.gbk) << c.utf8;
  }
}

TEST(Codepage, BadInputBecomesReplacementAndTheRestSurvives) {
  struct Case {
    std::string in;
    std::string out;
    bool from_gbk;
  };
  const Case kCases[] = {
      // A lone lead byte, 0xFF and a truncated character: one replacement each.
      {"a\x81 b", u8s(u8"a\uFFFD b"), true},
      {"\xFF"
       "x",
       u8s(u8"\uFFFDx"), true},
      {"x\xB0", u8s(u8"x\uFFFD"), true},
      // Malformed UTF-8, a character GBK lacks, a cut sequence: "?" each, rest kept.
      {"a\xC3(b", "a?(b", false},
      {u8s(u8"x😀y"), "x?y", false},
      {u8s(u8"한글") + "z", "??z", false},
      {"ok\xE7\xAC", "ok?", false},
      {"\xE7\xAC"
       "a",
       "?a", false},
      {"\xED\xA0\x80"
       "1",
       "?1", false},  // a surrogate encoded in UTF-8
  };
  for (const auto& c : kCases) EXPECT_EQ(c.from_gbk ? gbk_to_utf8(c.in) : utf8_to_gbk(c.in), c.out);
}

TEST(Codepage, Utf16BothWays) {
  EXPECT_EQ(gbk_to_utf16("幻枢 ok"), u"幻枢 ok");
  EXPECT_EQ(utf16_to_gbk(u"幻枢 ok"), "幻枢 ok");
  EXPECT_EQ(utf16_to_gbk(u"a😀b"), "a?b");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf16_to_gbk(lone), "a?b");
  EXPECT_EQ(gbk_to_utf16("\x81"), std::u16string(1, u'\uFFFD'));
}

TEST(Codepage, Utf8BytesToGbkTextStopsAtZeroByte) {
  EXPECT_EQ(utf8_bytes_to_gbk_text(""), "");
  EXPECT_EQ(utf8_bytes_to_gbk_text(std::string(u8s(u8"天气")) + std::string(1, '\0') + "rest"),
            "天气");
  EXPECT_EQ(utf8_bytes_to_gbk_text(u8s(u8"晴")), "晴");
}

TEST(Codepage, EveryGbkCharacterSurvivesARoundTrip) {
  // The whole double-byte range: what converts to Unicode converts back to itself.
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      Gbk ch{static_cast<char>(lead), static_cast<char>(trail)};
      std::string u = gbk_to_utf8(ch);
      if (u.find(u8s(u8"\uFFFD")) != std::string::npos) continue;  // unmapped pair
      ++mapped;
      ASSERT_EQ(utf8_to_gbk(u), ch) << lead << " " << trail;
    }
  }
  EXPECT_GT(mapped, 21000);
}

}  // namespace
}  // namespace hs
