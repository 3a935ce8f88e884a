// Messages between OneBot and the host's codes: incoming segments and CQ strings, the
// outgoing codes, the text form of a refused card, and the member list that the
// plug-in's own member pattern reads back.
#include "onebot/onebot_message.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "admin/members.h"
#include "base/codepage.h"

namespace hs::host::onebot {
namespace {

PosixFiles files;  // the real file system the kept image codes live on

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }
Json text(const std::string& t) { return {{"type", "text"}, {"data", {{"text", t}}}}; }
Json at(const std::string& qq) { return {{"type", "at"}, {"data", {{"qq", qq}}}}; }
Json image(const std::string& file) { return {{"type", "image"}, {"data", {{"file", file}}}}; }

TEST(OneBotIncoming, SegmentsAndCqStringsBecomeTheHostsCodes) {
  MediaCodes media;
  const std::string pic = media.image_code("abc.image", "http://img.example/abc");
  struct Case {
    Json message;
    Gbk expected;  // GBK (narrow literals are GBK)
  };
  const Case kCases[] = {
      {Json::array({text(u8s(u8"签到"))}), "签到"},
      {Json::array({at("10001"), text(u8s(u8" 你好"))}), "[@10001] 你好"},
      {Json::array({{{"type", "at"}, {"data", {{"qq", 10001}}}}}), "[@10001]"},
      {Json::array({at("all")}), "[@all]"},
      {Json::array({at("x1"), text("a")}), "a"},  // no account: left out
      {Json::array({{{"type", "image"},
                     {"data", {{"file", "abc.image"}, {"url", "http://img.example/abc"}}}}}),
       pic},
      {Json::array({{{"type", "face"}, {"data", {{"id", "1"}}}},
                    text("b"),
                    5,
                    {{"type", 3}},
                    {{"type", "text"}}}),
       "b"},
      {text("one segment"), "one segment"},
      {u8s(u8"[CQ:at,qq=10001]加白名单"), "[@10001]加白名单"},
      {"&#91;CQ:at,qq=1&#93; &amp; [CQ:image,file=abc.image,url=http://img.example/abc]",
       "[CQ:at,qq=1] & " + pic},
      {"[CQ:at,qq=1", "[CQ:at,qq=1"},
      {u8s(u8"emoji 😀"), "emoji ?"},
      {42, ""},
      {Json(), ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(incoming_text(c.message, media), c.expected) << c.message.dump();
}

TEST(OneBotIncoming, AnImageCodeIsAGuidRememberedWithItsLink) {
  MediaCodes media(2);
  const std::string a = media.image_code("a.image", "http://p/a");
  EXPECT_TRUE(std::regex_match(
      a, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\.jpg)")))
      << a;
  EXPECT_EQ(media.image_code("a.image", "http://p/a"), a);
  EXPECT_EQ(media.image_link(a), "http://p/a");
  // A file that is itself a link serves as the link; the oldest code goes first.
  const std::string b = media.image_code("http://p/b", "");
  EXPECT_EQ(media.image_link(b), "http://p/b");
  const std::string c = media.image_code("c.image", "http://p/c");
  EXPECT_EQ(media.image_link(a), "");
  EXPECT_EQ(media.image_link(c), "http://p/c");
  EXPECT_EQ(media.image_link("{unknown}.jpg"), "");
}

TEST(OneBotIncoming, ImageCodesAreKeptAcrossRunsInABoundedFile) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("hs-images-" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  std::string a, b;
  {
    MediaCodes first(3);
    first.keep_in(files, file);
    a = first.image_code("a.image", "http://p/a");
    b = first.image_code("b.image", "http://p/b");
    first.image_code("a.image", "http://p/a");       // known: no second line
    first.image_code("bad.image", "http://p/x\ty");  // a link with a tab is not kept: the file is
  }
  std::ofstream(file, std::ios::app) << "garbage line\n{X}.jpg\thttp://p/short\n";
  MediaCodes second(3);
  second.keep_in(files, file);
  EXPECT_EQ(second.image_link(a), "http://p/a");
  EXPECT_EQ(second.image_link(b), "http://p/b");
  // Growing past twice the bound rewrites the file with the codes still known.
  std::vector<std::string> codes;
  for (int i = 0; i < 10; ++i)
    codes.push_back(second.image_code("n" + std::to_string(i), "http://p/" + std::to_string(i)));
  MediaCodes third(3);
  third.keep_in(files, file);
  EXPECT_EQ(third.image_link(codes.back()), "http://p/9");
  EXPECT_EQ(third.image_link(a), "");
  std::ifstream in(file);
  size_t lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  EXPECT_LE(lines, 6u);
  std::filesystem::remove(file);

  // And in bytes: long links rewrite it long before the count is reached.
  MediaCodes wide(1000, 16, 2 * MediaCodes::kMaxReference);
  wide.keep_in(files, file);
  for (int i = 0; i < 20; ++i)
    wide.image_code("", "http://p/" + std::to_string(i) + std::string(3000, 'x'));
  EXPECT_LE(std::filesystem::file_size(file), 4 * MediaCodes::kMaxReference + 64);
  std::filesystem::remove(file);
}

TEST(OneBotIncoming, ARewriteThatCannotBeWrittenLeavesTheKeptCodesWhole) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("hs-images-full-" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  MediaCodes media(3);
  media.keep_in(files, file);
  std::vector<std::string> codes;
  for (int i = 0; i < 6; ++i)
    codes.push_back(media.image_code("f" + std::to_string(i), "http://p/" + std::to_string(i)));
  std::ifstream before_in(file, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_in)),
                           std::istreambuf_iterator<char>());
  // A full disk: files of this process may hold one line only while the rewrite runs.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit full {
    before.size() / 6, old.rlim_max
  };
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  media.image_code("f6", "http://p/6");  // the seventh line: the file is rewritten
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  std::ifstream after_in(file, std::ios::binary);
  EXPECT_EQ(
      std::string((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>()),
      before);
  MediaCodes next_run(3);
  next_run.keep_in(files, file);
  EXPECT_EQ(next_run.image_link(codes[5]), "http://p/5");
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(file.filename().string() + "."))
        << entry.path();
  std::filesystem::remove(file);
}

TEST(OneBotIncoming, TypedTextThatReadsAsACodeIsNeutralised) {
  const std::pair<std::string, std::string> kCases[] = {
      {"[@all]", u8s(u8"［@all]")},
      {"[@10001] hi", u8s(u8"［@10001] hi")},
      {"[HTTP://h/x.jpg]", u8s(u8"［HTTP://h/x.jpg]")},
      {"[Voi={X}]", u8s(u8"［Voi={X}]")},
      {"{0A}.jpg {0B}.JPG", u8s(u8"{0A｝.jpg {0B｝.JPG")},
      {"[[@1]", u8s(u8"[［@1]")},
      {"[x] {y}.png [CQ:at,qq=1] [ @1]", "[x] {y}.png [CQ:at,qq=1] [ @1]"},
      {"<item><picture cover=\"x\"/></item>", u8s(u8"＜item>＜picture cover=\"x\"/>＜/item>")},
      {u8s(u8"<!-- <?x <中"), u8s(u8"＜!-- ＜?x ＜中")},
      {"a<3 b< c<=d <<e", u8s(u8"a<3 b< c<=d ＜＜e")},
      {"a << b", u8s(u8"a ＜< b")},
      {"end<", "end<"},
      {"", ""},
  };
  for (const auto& [typed, seen] : kCases) EXPECT_EQ(neutralise_codes(typed), seen) << typed;
}

// A code spelt across segments (typed text around left-out segments, two texts, a
// CQ string, a reply that is not first) is seen in the joined text and neutralised;
// the real segments beside it keep their codes.
TEST(OneBotIncoming, CodesTypedAcrossSegmentsAreNeutralisedInTheJoinedText) {
  MediaCodes media;
  const std::string pic = media.image_code("p.image", "");
  const Json face = {{"type", "face"}, {"data", {{"id", "1"}}}};
  const Json reply = {{"type", "reply"}, {"data", {{"id", "9"}}}};
  struct Case {
    Json message;
    Gbk text;
  };
  const Case kCases[] = {
      {Json::array({text(u8s(u8"说[")), face, text("@all]")}), "说［@all]"},
      {Json::array({text(u8s(u8"说[")), text("@all]")}), "说［@all]"},
      {u8s(u8"说[[CQ:face,id=1]@all]"), "说［@all]"},
      {Json::array({text(u8s(u8"说[")), reply, text("@10001]")}), "说［@10001]"},
      {Json::array({text("["), face, text("http://127.0.0.1:9/evil.jpg]")}),
       "［http://127.0.0.1:9/evil.jpg]"},
      {Json::array({text("["), face, text("Voi={A}]")}), "［Voi={A}]"},
      {Json::array({text("{A"), face, text("}"), face, text(".jpg")}), "{A｝.jpg"},
      {Json::array({text("<"), face, text("item layout=\"0\">")}), "＜item layout=\"0\">"},
      {"<[CQ:face,id=1]item>", "＜item>"},
      // Real codes stay whole, and a typed opener before one is read with it.
      {Json::array({text("[@"), at("10001"), text("]")}), "［@[@10001]]"},
      {Json::array({text("["), at("10001"), text("]")}), "[[@10001]]"},
      {Json::array({text("<"), at("10001")}), "＜[@10001]"},
      {Json::array({text("}"), image("p.image")}), "}" + pic},
      {Json::array({at("10001"), text(".jpg")}), "[@10001].jpg"},
      {Json::array({text(std::string("a\0b", 3))}), "a?b"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(incoming_text(c.message, media), c.text) << c.message.dump();
}

TEST(OneBotIncoming, RepliesAndSegmentsWithoutACode) {
  MediaCodes media;
  const Json reply = {{"type", "reply"}, {"data", {{"id", "9"}}}};
  const Json face = {{"type", "face"}, {"data", {{"id", "1"}}}};
  const Json record = {{"type", "record"}, {"data", {{"file", "a.amr"}}}};
  struct Case {
    Json message;
    Gbk text;
    std::map<std::string, int> left_out;
  };
  const Case kCases[] = {
      {Json::array({reply, at("10000"), text(u8s(u8" 签到"))}), "签到", {}},
      {Json::array({reply, at("10000"), text("  two spaces")}), " two spaces", {}},
      {Json::array({reply}), "", {}},
      {Json::array({reply, at("10001"), text(" x")}), "[@10001] x", {}},
      {Json::array({at("10000"), text(" x")}),
       "[@10000] x",
       {}},  // an at of the robot without a reply stays
      {Json::array({text("a"), reply, face, face, record}),
       "a",
       {{"reply", 1}, {"face", 2}, {"record", 1}}},
      {"[CQ:reply,id=9][CQ:at,qq=10000] [CQ:face,id=1]b", "b", {{"face", 1}}},
  };
  for (const auto& c : kCases) {
    const Incoming in = incoming_message(c.message, media, "10000");
    EXPECT_EQ(in.text, c.text) << c.message.dump();
    EXPECT_EQ(in.left_out, c.left_out) << c.message.dump();
  }
}

TEST(OneBotIncoming, ImagesAreKnownByFileWithoutALinkAndReferencesAreBounded) {
  MediaCodes media(100, 16, 2 * MediaCodes::kMaxReference);
  const std::string by_file = media.image_code("ABC.image", "");
  EXPECT_EQ(media.image_link(by_file), "ABC.image");
  EXPECT_EQ(outgoing_segments(by_file, media), Json::array({image("ABC.image")}));
  // Too long: no code, counted; a short file with a long link is known by its file.
  const std::string long_text(MediaCodes::kMaxReference + 1, 'x');
  const Incoming in = incoming_message(
      Json::array(
          {{{"type", "image"}, {"data", {{"file", long_text}, {"url", "http://" + long_text}}}}}),
      media);
  EXPECT_EQ(in.text, "");
  EXPECT_EQ(in.too_long, 1);
  EXPECT_EQ(media.image_link(media.image_code("short.image", "http://" + long_text)),
            "short.image");
  // The bytes bound the map as well as the count: three references of 3000 bytes do not fit in
  // 8192.
  const std::string big(3000, 'b');
  const std::string first = media.image_code("", "http://1/" + big);
  const std::string second = media.image_code("", "http://2/" + big);
  const std::string third = media.image_code("", "http://3/" + big);
  EXPECT_EQ(media.image_link(first), "");
  EXPECT_NE(media.image_link(second), "");
  EXPECT_NE(media.image_link(third), "");
}

TEST(OneBotIncoming, CqStringKeepsEveryParameter) {
  EXPECT_EQ(parse_cq_string("x[CQ:image,file=a&#44;b.image,url=http://h/p?a=1&amp;b=2]y"),
            Json::array({text("x"),
                         {{"type", "image"},
                          {"data", {{"file", "a,b.image"}, {"url", "http://h/p?a=1&b=2"}}}},
                         text("y")}));
  EXPECT_EQ(parse_cq_string(""), Json::array());
  EXPECT_EQ(parse_cq_string("[CQ:shake]"),
            Json::array({{{"type", "shake"}, {"data", Json::object()}}}));
}

TEST(OneBotOutgoing, CodesBecomeSegments) {
  MediaCodes media;
  const std::string pic = media.image_code("a.image", "http://p/a.jpg");
  const std::string voice = media.voice_code({0x02, 0x23, 0x21});
  struct Case {
    Gbk content;
    Json segments;
  };
  const Case kCases[] = {
      {"[@10001]签到成功！\\n当前幻币：100",
       Json::array({at("10001"), text(u8s(u8"签到成功！\n当前幻币：100"))})},
      {"搜狗搜图如下\\n[http://127.0.0.1:8080/a.jpg]",
       Json::array({text(u8s(u8"搜狗搜图如下\n")), image("http://127.0.0.1:8080/a.jpg")})},
      {"[@1][@2][@all]", Json::array({at("1"), at("2"), at("all")})},
      {"a\r\nb", Json::array({text("a\nb")})},
      {pic + "x", Json::array({image("http://p/a.jpg"), text("x")})},
      {voice, Json::array({{{"type", "record"}, {"data", {{"file", "base64://AiMh"}}}}})},
      // Not codes: stay text.
      {"[@abc] [@] [http no] [http://a b] {X}.jpg [Voi={X}] [@1",
       Json::array({text("[@abc] [@] [http no] [http://a b] {X}.jpg [Voi={X}] [@1")})},
      {"", Json::array()},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(outgoing_segments(c.content, media), c.segments) << gbk_to_utf8(c.content);
}

TEST(OneBotOutgoing, LongContentWithManyStrayMarkersStaysOneText) {
  Gbk content;
  for (int i = 0; i < 20000; ++i) content += "[@{[http";
  const Json segments = outgoing_segments(content, MediaCodes());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0]["data"]["text"].get<std::string>().size(), content.size());
}

TEST(OneBotCard, RefusedCardBecomesItsTextsAndPictures) {
  struct Case {
    Gbk xml;
    Json segments;
  };
  const Case kCases[] = {
      // The plug-in's standard card: summaries one per line, pictures as images.
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><msg flag='2' serviceID='1'  "
       "brief='幻枢' "
       "templateID='1'  action='plugin' ><item  layout=\"0\">\r\n<summary color=\"#FF1493\" "
       "size=\"25\">签到成功"
       "</summary></item>\r\n<item layout=\"4\"><picture cover=\"http://p/a.jpg?x=1&amp;y=2\" "
       "/></item>"
       "<item  layout=\"0\">\r\n<summary color=\"#0000FF\" size=\"25\">A &amp; B "
       "<c</summary></item>\r\n</msg>",
       Json::array({text(u8s(u8"签到成功\n")), image("http://p/a.jpg?x=1&y=2"), text("A & B <c")})},
      // The MV card: title, summary, picture and the page link.
      {"<msg templateID=\"123\" url=\"http://y/mv?vid=1\" serviceID=\"1\" action=\"web\"><item "
       "layout=\"2\">"
       "<picture cover=\"http://y/p.jpg\"/><title>歌名</title><summary>歌手</summary></item></msg>",
       Json::array({image("http://y/p.jpg"), text(u8s(u8"歌名\n歌手\nhttp://y/mv?vid=1"))})},
      {"<msg><summary>unclosed", Json::array()},
      {"not a card", Json::array()},
      {"<msg><picture cover=\"javascript:x\"/><summarys>no</summarys></msg>", Json::array()},
  };
  for (const auto& c : kCases) EXPECT_EQ(card_fallback(c.xml), c.segments) << gbk_to_utf8(c.xml);
}

TEST(OneBotMusic, CustomSegmentAndItsTextForm) {
  const Music m{"歌名", "歌手", "http://a/1.m4a", "http://a/c.jpg", ""};
  EXPECT_EQ(music_segment(m), Json::array({{{"type", "music"},
                                            {"data",
                                             {{"type", "custom"},
                                              {"url", "http://a/1.m4a"},
                                              {"audio", "http://a/1.m4a"},
                                              {"title", u8s(u8"歌名")},
                                              {"content", u8s(u8"歌手")},
                                              {"image", "http://a/c.jpg"}}}}}));
  EXPECT_EQ(music_fallback(m),
            Json::array({text(u8s(u8"歌名\n歌手\nhttp://a/1.m4a\n")), image("http://a/c.jpg")}));
}

Json member(Json id, int64_t last_sent, const std::string& nick, const std::string& card = "",
            const char* role = "member") {
  return {{"group_id", 20002}, {"user_id", std::move(id)}, {"nickname", nick},
          {"card", card},      {"join_time", 1500000000},  {"last_sent_time", last_sent},
          {"role", role}};
}

TEST(OneBotMembers, TheMemberPatternReadsEveryMemberBack) {
  const Json members = Json::array({
      member(111, 1700000000, "plain"),
      member("222", 1700000100, u8s(u8"昵称}\"uin\":9}"),
             "card\n2"),  // braces, quotes, a line break
      member(333, 0, "never spoke", "", "owner"),
      member("x", 5, "no number"),
      member(-1, 5, "negative"),
      {{"nickname", "no id"}},
      "not a member",
  });
  const Gbk text = member_list_text(members, 3600);
  EXPECT_EQ(text.find('\n'), Gbk::npos);
  EXPECT_EQ(parse_members(text), (std::vector<Member>{{1700003600, "111", 1500003600, Role::Member},
                                                      {1700003700, "222", 1500003600, Role::Member},
                                                      {0, "333", 1500003600, Role::Owner}}));
  EXPECT_EQ(text.rfind("{\"ec\":0,\"mems\":[{\"card\":\"\",\"last_speak_time\":1700003600,"
                       "\"join_time\":1500003600,\"nick\":\"plain\",\"role\":2,\"uin\":111},",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"nick\":\"昵称}\\\"uin\\\":9}\""), Gbk::npos) << gbk_to_utf8(text);
  EXPECT_EQ(parse_members(member_list_text(Json::object(), 0)), std::vector<Member>{});
}

TEST(OneBotMembers, FiveHundredMembersAndTimesHeldWithinTenDigits) {
  Json members = Json::array();
  std::vector<Member> expected;
  for (int i = 0; i < 500; ++i) {
    members.push_back(member(100000 + i, 1600000000 + i, "m" + std::to_string(i)));
    expected.push_back(
        {1600000000 + i - 21600, std::to_string(100000 + i), 1500000000 - 21600, Role::Member});
  }
  members.push_back(member(999, 99999999999, "far future", "", "admin"));
  expected.push_back({9999999999, "999", 1500000000 - 21600, Role::Admin});
  EXPECT_EQ(parse_members(member_list_text(members, -21600)), expected);
}

TEST(OneBotIds, DecimalNumbersOnly) {
  struct Case {
    Json value;
    std::string id;
  };
  const Case kCases[] = {
      {10001, "10001"}, {"20002", "20002"}, {-5, ""},     {"12a", ""},
      {"", ""},         {1.5, ""},          {Json(), ""}, {"1234567890123456789", ""}};
  for (const auto& c : kCases) EXPECT_EQ(id_text(c.value), c.id) << c.value.dump();
}

}  // namespace
}  // namespace hs::host::onebot
