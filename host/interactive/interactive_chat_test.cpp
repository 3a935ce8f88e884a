// The chat model: message lines, card pieces, the translation of host calls into chat
// entries, the roster's answers and the transcript line.
#include "interactive/interactive_chat.h"

#include <gtest/gtest.h>

#include <regex>

namespace hs::host {
namespace {

using nlohmann::json;

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

ChatPiece text(std::string t, std::string color = "") {
  return {ChatPiece::Text, std::move(t), std::move(color)};
}
ChatPiece picture(std::string link) { return {ChatPiece::Picture, std::move(link), ""}; }
ChatPiece link(std::string l) { return {ChatPiece::Link, std::move(l), ""}; }

TEST(MessageLines, HostAndRealLineBreaks) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"a\\nb", {"a", "b"}},
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"a\\\\nb", {"a\\", "b"}},  // a backslash before the break stays
      {"", {""}},
      {"a\\n", {"a", ""}},
      {"a\\", {"a\\"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(message_lines(c.text), c.lines) << c.text;
}

const std::string kHead =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><msg flag='2' serviceID='1'  brief='" +
    u8s(u8"幻枢") + "' templateID='1'  action='plugin' >";

std::string summary(const std::string& color, const std::string& t) {
  return "<item  layout=\"0\">\r\n<summary color=\"" + color + "\" size=\"25\">" + t +
         "</summary></item>\r\n";
}

TEST(ParseCard, SummariesPicturesAndLooseText) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<ChatPiece> pieces;
  };
  const Case kCases[] = {
      {"lines with colours",
       kHead + summary("#FF1493", u8s(u8"签到成功")) + summary("#0000FF", u8s(u8"当前幻币：100")) +
           "</msg>",
       {text(u8s(u8"签到成功"), "#FF1493"), text(u8s(u8"当前幻币：100"), "#0000FF")}},
      {"picture then text",
       kHead + "<item layout=\"4\"><picture cover=\"http://p/1.jpg?a=1&amp;b=2\" /></item>" +
           summary("#FFA500", "A &amp; B") + "</msg>",
       {picture("http://p/1.jpg?a=1&b=2"), text("A & B", "#FFA500")}},
      {"loose text after a picture item",
       kHead + "<item layout=\"4\"><picture cover=\"http://p/2.jpg\" /></item>" + u8s(u8"看图") +
           "</msg>",
       {picture("http://p/2.jpg"), text(u8s(u8"看图"))}},
      {"an unescaped < inside a summary",
       kHead + summary("#FF0000", "1 < 2 &lt; 3") + "</msg>",
       {text("1 < 2 < 3", "#FF0000")}},
      {"numeric entities",
       kHead + summary("#FF0000", "&#65;&#x42;&#0;") + "</msg>",
       {text("AB", "#FF0000")}},
      {"a card cut short",
       kHead + "<item  layout=\"0\">\r\n<summary color=\"#FF0000\" size=\"25\">half",
       {text("half", "#FF0000")}},
      {"no envelope", "<summary>x</summary>", {text("x")}},
      {"empty", "", {}},
      {"a lone <", kHead + "a <3 b" + "</msg>", {text("a <3 b")}},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_card(c.xml), c.pieces) << c.name;
}

class TranslatorTest : public ::testing::Test {
 protected:
  Roster roster{{{"20002", u8s(u8"演示群")}},
                {{"10001", u8s(u8"演示成员")}, {"10002", u8s(u8"小明")}}};
  ChatTranslator translator{roster};
  static json call(const char* api, json args) { return {{"api", api}, {"args", std::move(args)}}; }
};

TEST_F(TranslatorTest, EachSendingCallBecomesItsEntry) {
  translator.add_voice("[Voi=voice/voice-1.silk]", {"/r/voice/voice-1.silk", 1234});
  struct Case {
    const char* name;
    json line;
    ChatEntry entry;
  };
  const std::string card = kHead + summary("#FF1493", u8s(u8"你好")) + "</msg>";
  const Case kCases[] = {
      {"text with a mention and a host line break",
       call("Api_SendMsg",
            {"10000", 2, 0, "20002", "10001", u8s(u8"[@10001]签到成功\\n当前幻币：100")}),
       {ChatEntry::Robot,
        "text",
        2,
        "20002",
        "10001",
        {text(u8s(u8"@演示成员签到成功")), text(u8s(u8"当前幻币：100"))}}},
      {"a mention of someone unknown keeps the number",
       call("Api_SendMsg", {"10000", 1, 0, "10009", "10009", "[@10009]hi"}),
       {ChatEntry::Robot, "text", 1, "10009", "10009", {text("@10009hi")}}},
      {"card",
       call("Api_SendObjectMsg", {"10000", 2, "20002", "10002", card, 0}),
       {ChatEntry::Robot, "card", 2, "20002", "10002", {text(u8s(u8"你好"), "#FF1493")}}},
      {"music",
       call("Api_SendMusic",
            {"10000", 2, "20002", "10001", u8s(u8"简介"), "first", "http://c/1.jpg",
             "http://a/1.mp3", u8s(u8"晴天"), u8s(u8"周某"), u8s(u8"网易云"), "http://i/1.png"}),
       {ChatEntry::Robot,
        "music",
        2,
        "20002",
        "10001",
        {text(u8s(u8"晴天 - 周某")), text(u8s(u8"简介")), picture("http://c/1.jpg"),
         link("http://a/1.mp3"), text(u8s(u8"来源：网易云"))}}},
      {"voice",
       call("Api_SendMsg", {"10000", 2, 0, "20002", "10001", "[Voi=voice/voice-1.silk]"}),
       {ChatEntry::Robot,
        "voice",
        2,
        "20002",
        "10001",
        {text(u8s(u8"语音消息（1234 字节 SILK）")), link("/r/voice/voice-1.silk")}}},
      {"kick",
       call("Api_Kick", {"10000", "20002", "10002"}),
       {ChatEntry::Host, "notice", 2, "20002", "", {text(u8s(u8"踢出群成员 10002"))}}},
      {"leave",
       call("Api_QuitGroup", {"10000", "20002"}),
       {ChatEntry::Host, "notice", 2, "20002", "", {text(u8s(u8"机器人退出了本群"))}}},
      {"output",
       call("Api_OutPut", {"x"}),
       {ChatEntry::Host, "notice", 2, "", "", {text(u8s(u8"插件输出：x"))}}},
      {"null texts read as empty",
       call("Api_SendMsg", {nullptr, 2, 0, nullptr, nullptr, nullptr}),
       {ChatEntry::Robot, "text", 2, "", "", {text("")}}},
  };
  for (const auto& c : kCases) {
    auto entry = translator.translate(c.line);
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(*entry, c.entry) << c.name;
  }
}

TEST_F(TranslatorTest, QueriesAndOtherLinesShowNothing) {
  const json kLines[] = {
      call("Api_GetVersion", json::array()),
      call("Api_GetNameCard", {"10000", "20002", "10001"}),
      call("Api_GuidGetPicLink", {"{A}.jpg"}),
      call("Api_UploadVoice", {"10000", nullptr}),
      call("Api_GetGroupMemberA", {"10000", "20002"}),
      json{{"result", 1}},
      json("text"),
      json{{"api", 7}},
  };
  for (const auto& line : kLines) EXPECT_FALSE(translator.translate(line)) << line.dump();
  // A call whose arguments are missing or of the wrong kind still gives an entry.
  EXPECT_EQ(translator.translate(json{{"api", "Api_SendMsg"}, {"args", "x"}}),
            (ChatEntry{ChatEntry::Robot, "text", 0, "", "", {text("")}}));
}

TEST(RosterTest, MemberListMatchesTheMemberPatternWithLastWords) {
  Roster roster({{"20002", "g"}}, {{"10001", "a"}, {"10002", "b\"}"}});
  roster.spoke("20002", "10002", 1700000000);
  roster.spoke("20003", "10001", 1600000000);  // another group
  const std::string list = roster.member_list("20002");
  // The plug-in's member pattern: last-speak time, then the nearest uin before a brace.
  const std::regex member(R"(last_speak_time":([0-9]{1,10}),.*?uin":([0-9]*?)\})");
  std::vector<std::pair<std::string, std::string>> found;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), member);
       it != std::sregex_iterator(); ++it)
    found.emplace_back((*it)[1], (*it)[2]);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"0", "10001"},
                                                                     {"1700000000", "10002"}}));
  EXPECT_EQ(roster.name_of("10002"), "b\"}");
  EXPECT_EQ(roster.name_of("999"), "999");
}

TEST(TranscriptTest, LineHoldsTheEntryWhole) {
  const ChatEntry e{ChatEntry::Robot, "music", 2,
                    "20002",          "10001", {text("t"), picture("p"), link("l"), text("s")}};
  EXPECT_EQ(transcript_line(e),
            json::parse(R"({"chat": {"from": "robot", "kind": "music", "type": 2, "group": "20002",
      "account": "10001", "lines": ["t", "s"], "pictures": ["p"], "links": ["l"]}})"));
  EXPECT_EQ(transcript_line(member_entry(1, "10001", "10001", "a\\nb"))["chat"]["lines"],
            json({"a", "b"}));
  EXPECT_EQ(transcript_line(member_entry(1, "10001", "10001", "x"))["chat"]["from"], "member");
}

}  // namespace
}  // namespace hs::host
