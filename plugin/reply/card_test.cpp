#include "reply/card.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "frame/config.h"

namespace hs {
namespace {

using test::Call;
using test::TestContext;

const Gbk kHead =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
    "<msg flag='2' serviceID='1'  brief='幻枢' templateID='1'  action='plugin' >";

Gbk summary(GbkView colour, GbkView text, GbkView size = "25") {
  return Gbk("<item  layout=\"0\">\r\n<summary color=\"") + Gbk(colour) + "\" size=\"" + Gbk(size) +
         "\">" + Gbk(text) + "</summary></item>\r\n";
}

Gbk picture(GbkView layout, GbkView link) {
  return Gbk("<item layout=\"") + Gbk(layout) + "\"><picture cover=\"" + Gbk(link) + "\" /></item>";
}

// The texts of the summary items of a card, in order.
std::vector<Gbk> summary_texts(const Gbk& xml) {
  std::vector<Gbk> texts;
  for (size_t at = xml.find("<summary "); at != Gbk::npos; at = xml.find("<summary ", at + 1)) {
    size_t begin = xml.find("\">", at) + 2;
    texts.push_back(xml.substr(begin, xml.find("</summary>", begin) - begin));
  }
  return texts;
}

Gbk repeat(GbkView unit, int n) {
  Gbk out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(Card, ExactXmlWithDrawnColours) {
  TestContext t;
  t.random.ints = {3, 21, 44};  // 44 % 22 = 0
  t.set(kConfigIni, "基本配置", "卡片尾巴", "尾巴【尾巴】");
  t.set(kConfigIni, "基本配置", "尾巴图标", "http://icon");
  const Gbk xml =
      build_card(t.ctx, kStandardCard, "123456", "签到成功\r\n金币+10&经验<5>\\n第三行");
  EXPECT_EQ(
      xml,
      "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
      "<msg flag='2' serviceID='1'  brief='幻枢' templateID='1'  action='plugin' >"
      "<item  layout=\"0\">\r\n<summary color=\"#4B0082\" size=\"25\">签到成功</summary></item>\r\n"
      "<item  layout=\"0\">\r\n<summary color=\"#00BFFF\" "
      "size=\"25\">金币+10&amp;经验<5></summary></item>\r\n"
      "<item  layout=\"0\">\r\n<summary color=\"#FF1493\" size=\"25\">第三行</summary></item>\r\n"
      "</msg>");
  EXPECT_TRUE(t.host.calls.empty());
}

TEST(Card, ColourListHasTheElevenColoursTwice) {
  const std::vector<Gbk> eleven = {"#FF1493", "#DC143C", "#C71585", "#4B0082", "#8A2BE2", "#0000FF",
                                   "#2E8B57", "#FFA500", "#FF0000", "#006400", "#00BFFF"};
  std::vector<Gbk> expected = eleven;
  expected.insert(expected.end(), eleven.begin(), eleven.end());
  EXPECT_EQ(card_colours(), expected);
}

TEST(Card, LongLinesAreCutIntoPiecesOf32Characters) {
  struct Case {
    Gbk line;
    std::vector<Gbk> pieces;
  };
  const Case kCases[] = {
      {repeat("a", 32), {repeat("a", 32)}},
      {repeat("a", 33), {repeat("a", 32), "a"}},
      {repeat("a", 64), {repeat("a", 32), repeat("a", 32)}},
      {repeat("b", 65), {repeat("b", 32), repeat("b", 32), "b"}},
      // 40 Chinese characters are 80 bytes: cut after the 32nd character, not the 32nd byte.
      {repeat("汉", 40), {repeat("汉", 32), repeat("汉", 8)}},
      {"x" + repeat("汉", 32), {"x" + repeat("汉", 31), "汉"}},
  };
  for (const auto& c : kCases) {
    TestContext t;
    EXPECT_EQ(summary_texts(build_card(t.ctx, kStandardCard, "1", c.line)), c.pieces) << c.line;
  }
}

TEST(Card, EachPieceDrawsItsOwnColour) {
  TestContext t;
  t.random.ints = {1, 2};
  EXPECT_EQ(build_card(t.ctx, kStandardCard, "1", repeat("a", 33)),
            kHead + summary("#DC143C", repeat("a", 32)) + summary("#C71585", "a") + "</msg>");
}

TEST(Card, ImageCodeAtLineStartPassesThroughMidLineIsCut) {
  TestContext t;
  t.host.piclinks = {{"{ABC}.jpg", "http://p/1"}, {"{DEF}.jpg", "http://p/2"}};
  const Gbk xml = build_card(t.ctx, kStandardCard, "123", "{ABC}.jpg看这里\r\n前面{DEF}.jpg");
  const Gbk second = "前面" + picture("4", "http://p/2");  // 56 characters
  EXPECT_EQ(xml, kHead + picture("4", "http://p/1") + "看这里" +
                     summary("#FF1493", second.substr(0, 34)) +
                     summary("#FF1493", second.substr(34)) + "</msg>");
  EXPECT_EQ(t.host.calls, (std::vector<Call>{{"Api_GuidGetPicLink", {"{ABC}.jpg"}},
                                             {"Api_GuidGetPicLink", {"{DEF}.jpg"}}}));
}

TEST(Card, PictureLinksByKind) {
  struct Case {
    const CardKind* kind;
    Gbk content, body;
  };
  const Case kCases[] = {
      {&kStandardCard, "[http://x/a.png?a=1&b=2]", picture("4", "http://x/a.png?a=1&amp;b=2")},
      {&kMenuCard, "[https://x/a.png]", picture("5", "https://x/a.png")},
      {&kServiceCard, "[http://x/a.png]", picture("5", "http://x/a.png")},
      // The picture card takes "[http://" links first, then "[https://" links.
      {&kPictureCard, "[https://s/b.png]\r\n[http://x/a.png]",
       picture("0", "https://s/b.png") + picture("0", "http://x/a.png")},
      {&kPictureCard, "[httpx]", summary("#FF1493", "[httpx]", "35")},
      // Every occurrence of the same link becomes an item.
      {&kStandardCard, "[http://x]\r\n[http://x]",
       picture("4", "http://x") + picture("4", "http://x")},
  };
  for (const auto& c : kCases) {
    TestContext t;
    EXPECT_EQ(build_card(t.ctx, *c.kind, "1", c.content), kHead + c.body + "</msg>") << c.content;
    EXPECT_TRUE(t.host.calls.empty());
  }
}

TEST(Card, MentionsBecomeCardNamesOncePerAccountInOrder) {
  TestContext t;
  t.ctx.robot = "10001";
  t.host.namecards = {{"123/111", "甲"}, {"123/222", "乙&丙"}};
  const Gbk xml = build_card(t.ctx, kMenuCard, "123", "[@111]你好[@222]，[@111][@333]");
  EXPECT_EQ(xml, kHead + summary("#FF1493", "甲你好乙&amp;丙，甲") + "</msg>");
  EXPECT_EQ(t.host.calls, (std::vector<Call>{{"Api_GetNameCard", {"10001", "123", "111"}},
                                             {"Api_GetNameCard", {"10001", "123", "222"}},
                                             {"Api_GetNameCard", {"10001", "123", "333"}}}));
}

TEST(Card, PictureAndServiceCardsLeaveMentionsAndServiceLeavesImageCodes) {
  struct Case {
    const CardKind* kind;
    Gbk size;
  };
  const Case kCases[] = {{&kPictureCard, "35"}, {&kServiceCard, "25"}};
  for (const auto& c : kCases) {
    TestContext t;
    t.host.namecards = {{"1/111", "甲"}};
    EXPECT_EQ(build_card(t.ctx, *c.kind, "1", "[@111]"),
              kHead + summary("#FF1493", "[@111]", c.size) + "</msg>");
    EXPECT_TRUE(t.host.calls.empty());
  }
  TestContext t;
  EXPECT_EQ(build_card(t.ctx, kServiceCard, "1", "{A}.jpg"),
            kHead + summary("#FF1493", "{A}.jpg") + "</msg>");
  EXPECT_TRUE(t.host.calls.empty());
}

TEST(Card, UnclosedMarkersEndTheLoopsAndStayAsText) {
  struct Case {
    Gbk content, line;
    std::vector<Call> calls;
  };
  const Case kCases[] = {
      {"看[http://a.jpg", "看[http://a.jpg", {}},
      {"x}.jpg", "x}.jpg", {}},
      {"x}.jpg{y", "x}.jpg{y", {}},
      {"[@123", "[@123", {}},
      // A closed marker is still handled before the unclosed one ends the loop.
      {"[@1]和[@2", "一和[@2", {{"Api_GetNameCard", {"", "9", "1"}}}},
  };
  for (const auto& c : kCases) {
    TestContext t;
    t.host.namecards = {{"9/1", "一"}};
    EXPECT_EQ(build_card(t.ctx, kStandardCard, "9", c.content),
              kHead + summary("#FF1493", c.line) + "</msg>")
        << c.content;
    EXPECT_EQ(t.host.calls, c.calls) << c.content;
  }
}

TEST(Card, HostAnswersThatRepeatTheirCodeDoNotLoopForever) {
  TestContext t;
  t.host.piclinks = {{"{A}.jpg", "{A}.jpg"}};
  t.host.namecards = {{"9/1", "[@1]"}};
  const Gbk xml = build_card(t.ctx, kStandardCard, "9", "{A}.jpg\r\n[@1]");
  EXPECT_EQ(t.host.of("Api_GuidGetPicLink").size(), 1u);
  EXPECT_EQ(t.host.of("Api_GetNameCard").size(), 1u);
  EXPECT_TRUE(xml.ends_with("</msg>"));
}

// A member's card name is the member's own text: one that holds two mention codes once
// doubled the text at every pass, so twelve mentions took megabytes and a few more hung
// the host. The answers are put in as they are.
TEST(Card, CardNamesAndLinksHoldingCodesAreNotSearchedAgain) {
  TestContext t;
  t.host.namecards = {{"9/1", "[@1][@1]"}};
  t.host.piclinks = {{"{A}.jpg", "{A}.jpg{A}.jpg"}};
  const Gbk xml = build_card(t.ctx, kStandardCard, "9", repeat("[@1]", 12) + "\r\n{A}.jpg");
  EXPECT_EQ(summary_texts(xml), (std::vector<Gbk>{repeat("[@1][@1]", 4), repeat("[@1][@1]", 4),
                                                  repeat("[@1][@1]", 4)}));
  EXPECT_NE(xml.find(picture("4", "{A}.jpg{A}.jpg")), Gbk::npos);
  EXPECT_EQ(t.host.of("Api_GetNameCard").size(), 1u);
}

TEST(Card, LineBreaksTidiedAndEmptyLinesSkipped) {
  TestContext t;
  EXPECT_EQ(build_card(t.ctx, kStandardCard, "1", "\r\na\r\n\r\nb\\n\\nc\r\n"),
            kHead + summary("#FF1493", "a") + summary("#FF1493", "b") + summary("#FF1493", "c") +
                "</msg>");
  EXPECT_EQ(build_card(t.ctx, kStandardCard, "1", ""), kHead + "</msg>");
}

TEST(Card, LinesAreSplitAtCharacterStartsOnly) {
  // A byte above 0x80 takes the next byte with it: FF 5C is one character, so the
  // "\\n" it seems to begin is no line break, and FF 0D hides the CR of a CR LF.
  struct Case {
    Gbk content;
    std::vector<Gbk> lines;
  };
  const Case kCases[] = {
      {"a\xFF\\nb", {"a\xFF\\nb"}},
      {"a\xFF\r\nb", {"a\xFF\r\nb"}},
      {"\x81\x40\\nb", {"\x81\x40", "b"}},
  };
  for (const auto& c : kCases) {
    TestContext t;
    EXPECT_EQ(summary_texts(build_card(t.ctx, kStandardCard, "1", c.content)), c.lines)
        << c.content;
  }
}

}  // namespace
}  // namespace hs
