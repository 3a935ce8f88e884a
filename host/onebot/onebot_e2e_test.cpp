// The OneBot mode end to end: the real Core.exe and plug-in against a fake OneBot v11
// implementation on loopback, with the reference game service and a fixture image
// engine. Sign-in round trip, mentions both ways, an image answer, invitations, the
// inactive-member detection over 500 members and the kick run, the card sent again as
// text, drops and reconnection (also in the middle of a mention run), bad input, an
// answer that never comes, the reverse WebSocket with its token. And what real
// implementations do: both posting formats with text that spells codes, failed and
// missing answers, private commands, token refusals of every form, two accounts and
// split connections on one listener, replies to the robot, images known by their file,
// the account's own messages, handshakes that never end, long image links, deep and
// invalid frames, and SIGTERM while a call waits.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "fixture_server.h"
#include "onebot_fake.h"

namespace hs::test::onebot {
namespace {

constexpr int64_t kMaster = 111;
constexpr int64_t kMember = 10001;

// config.ini as GBK bytes (narrow literals are GBK).
std::string config(int game_port, int web_port, const std::string& mode, const std::string& invite,
                   const std::string& more = "") {
  return "[基本配置]\r\n机器人QQ=10000\r\n主人QQ=111\r\n回复方式=" + mode +
         "\r\n[授权配置]\r\n主人=555\r\n被邀请进群=" + invite +
         "\r\n[服务]\r\n端口=" + std::to_string(game_port) +
         "\r\n搜狗搜图=http://127.0.0.1:" + std::to_string(web_port) + "\r\n" + more;
}

class OneBotE2E : public ::testing::Test {
 protected:
  FakeOneBot bot;
  CoreProcess core;
  GameService game{core.run_dir()};
  FixtureServer web;

  // Starts the host in forward mode and waits until the implementation and the game
  // service are both connected.
  void start(const std::string& mode = "文本回复", std::vector<std::string> args = {},
             std::vector<std::string> env = {}, const std::string& more_config = "") {
    ASSERT_NE(game.port(), 0);
    core.write_file(u8"幻枢/config.ini",
                    config(game.port(), web.port(), mode, "同意", more_config));
    core.write_file(u8"幻枢/群授权.ini", "[20002]\r\n开关=开\r\n");
    args.insert(args.begin(), {"--onebot", bot.url()});
    core.start(args, env);
    ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
    ASSERT_TRUE(core.wait_line(u8s(u8"连接服务器成功")));
  }
  // Sends a group message and returns the params of the n-th send_group_msg since the last clear.
  Json say(Json message, int64_t user, size_t nth = 1) {
    bot.clear();
    bot.push(group_message(std::move(message), user));
    return bot.wait_for("send_group_msg", nth);
  }
  // Starts the host on a reverse listener (token `token`, "" for none) and returns its port.
  int start_reverse(const std::string& token, std::vector<std::string> args = {}) {
    EXPECT_NE(game.port(), 0);
    core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
    core.write_file(u8"幻枢/群授权.ini", "[20002]\r\n开关=开\r\n");
    args.insert(args.begin(), {"--onebot-listen", "127.0.0.1:0"});
    core.start(args, token.empty() ? std::vector<std::string>{}
                                   : std::vector<std::string>{"ONEBOT_ACCESS_TOKEN=" + token});
    return core.listen_port();
  }
  static std::string ws_url(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
  static Json members(int count, int inactive) {
    const int64_t now = std::time(nullptr);
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
      list.push_back({{"group_id", 20002},
                      {"user_id", 200000 + i},
                      {"nickname", "m" + std::to_string(i)},
                      {"card", i % 2 ? u8s(u8"名片}") : ""},
                      {"role", "member"},
                      {"join_time", now - 90 * 86400},
                      {"last_sent_time", i < inactive ? now - 30 * 86400 : now - 3600}});
    return list;
  }
};

Json text_only(const std::string& t) { return Json::array({text_seg(t)}); }

TEST_F(OneBotE2E, SignInRoundTripAndMentionsBothWays) {
  start("文本回复", {}, {"ONEBOT_ACCESS_TOKEN=s3cret-token"});
  EXPECT_EQ(bot.handshakes(), std::vector<std::string>{"Bearer s3cret-token"});

  // The member's sign-in goes to the game service; its answer mentions the member.
  Json answer = say(text_only(u8s(u8"签到")), kMember);
  EXPECT_EQ(
      answer,
      Json({{"group_id", 20002},
            {"message", Json::array({at_seg("10001"),
                                     text_seg(u8s(u8"签到成功！获得100幻币\n当前幻币：100"))})}}));

  // A mention towards the plug-in: the master whitelists the member he mentions.
  answer = say(Json::array({text_seg(u8s(u8"加白名单")), at_seg("123456")}), kMaster);
  EXPECT_EQ(answer["message"],
            text_only(u8s(u8"已将成员[123456]加入白名单\n【查白名单】查看白名单成员")));
  // The same in the CQ-code string form.
  answer = say(u8s(u8"去白名单[CQ:at,qq=123456]"), kMaster);
  EXPECT_EQ(answer["message"],
            text_only(u8s(u8"已将成员[123456]移除白名单\n【查白名单】查看白名单成员")));

  for (const auto& line : core.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_EQ(core.stop(), 0);
}

TEST_F(OneBotE2E, ImageSearchAnswerArrivesAsAnImage) {
  const std::string link = "http://127.0.0.1:" + std::to_string(web.port()) + "/cat.jpg";
  web.page("/pics", "<script>var d=[{\"thumbUrl\":\"" + link + "\",\"w\":1}]</script>");
  start();
  const Json answer = say(text_only(u8s(u8"搜图猫")), kMember);
  EXPECT_EQ(answer["message"], Json::array({text_seg(u8s(u8"搜狗搜图如下\n")), image_seg(link)}));
  ASSERT_EQ(web.requests().size(), 1u);
  EXPECT_EQ(web.requests()[0].path(), "/pics");
}

TEST_F(OneBotE2E, InvitationApprovedThenRefused) {
  start();
  const Json invite = {{"post_type", "request"}, {"request_type", "group"}, {"sub_type", "invite"},
                       {"self_id", 10000},       {"group_id", 777},         {"user_id", 888},
                       {"comment", ""},          {"flag", "flag-1"},        {"time", 1700000000}};
  bot.push(invite);
  EXPECT_EQ(
      bot.wait_for("set_group_add_request"),
      Json({{"flag", "flag-1"}, {"sub_type", "invite"}, {"type", "invite"}, {"approve", true}}));

  core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "拒绝"));
  Json second = invite;
  second["flag"] = "flag-2";
  bot.push(second);
  EXPECT_EQ(
      bot.wait_for("set_group_add_request", 2),
      Json({{"flag", "flag-2"}, {"sub_type", "invite"}, {"type", "invite"}, {"approve", false}}));
}

TEST_F(OneBotE2E, InactiveMembersOfFiveHundredAndTheKickRun) {
  bot.answers["get_group_member_list"] = [](const Json&) { return members(500, 300); };
  // Three kicks fail.
  bot.refuse_when = [](const Json& a) {
    return a.value("action", "") == "set_group_kick" &&
           a["params"]["user_id"].get<int64_t>() % 100 == 0;
  };
  start();
  Json answer = say(text_only(u8s(u8"检测7天未发言")), kMaster, 2);
  EXPECT_EQ(bot.of("get_group_member_list").at(0)["params"], Json({{"group_id", 20002}}));
  EXPECT_EQ(answer["message"],
            text_only(u8s(u8"7天未发言检测完毕\n未发言人数：300\n如需踢出发送【一键踢出】\n"
                          u8"如需艾特发送【艾特死人】\nPs：使用该功能需要主人权限")));

  answer = say(text_only(u8s(u8"一键踢出")), kMaster, 2);
  EXPECT_EQ(answer["message"],
            text_only(u8s(u8"一键踢出处理完毕\n共处理[300]人\n成功踢出[297]人")));
  const auto kicks = bot.of("set_group_kick");
  ASSERT_EQ(kicks.size(), 300u);
  EXPECT_EQ(kicks.front()["params"],
            Json({{"group_id", 20002}, {"user_id", 200000}, {"reject_add_request", false}}));
  EXPECT_EQ(kicks.back()["params"]["user_id"], 200299);
}

TEST_F(OneBotE2E, RefusedCardIsSentAgainAsText) {
  bot.refuse_when = [](const Json& a) {
    // Actions without a message (the login query) are not cards; a const look-up of a
    // missing key is undefined.
    if (!a.contains("params") || !a["params"].contains("message")) return false;
    const Json& m = a["params"]["message"];
    return m.is_array() && !m.empty() && m[0].value("type", "") == "xml";
  };
  // The token from config.ini this time.
  start("卡片回复", {}, {}, "OneBot令牌=from-config\r\n");
  EXPECT_EQ(bot.handshakes(), std::vector<std::string>{"Bearer from-config"});
  const Json card = say(text_only(u8s(u8"幻枢插件开")), kMaster, 1);
  EXPECT_EQ(card["message"][0]["type"], "xml");
  EXPECT_NE(card["message"][0]["data"]["data"].get<std::string>().find(u8s(u8"幻枢插件已经开启")),
            std::string::npos);
  const Json again = bot.wait_for("send_group_msg", 2);
  EXPECT_EQ(again, Json({{"group_id", 20002}, {"message", text_only(u8s(u8"幻枢插件已经开启"))}}));
  for (const auto& line : core.lines())
    EXPECT_EQ(line.find("from-config"), std::string::npos) << line;
}

TEST_F(OneBotE2E, DroppedConnectionIsMadeAgainAndServesOn) {
  start("文本回复", {"--onebot-retry", "100"});
  bot.drop();
  ASSERT_TRUE(pump_until([&] { return bot.connections() == 2 && bot.connected(); }));
  EXPECT_TRUE(core.wait_note("lost"));
  EXPECT_TRUE(pump_until([&] { return bot.count("get_login_info") == 2; }));
  // The plug-in's window and link kept running: the game answers at once.
  const Json answer = say(text_only(u8s(u8"签到")), 10002);
  EXPECT_EQ(
      answer["message"],
      Json::array({at_seg("10002"), text_seg(u8s(u8"签到成功！获得100幻币\n当前幻币：100"))}));
}

TEST_F(OneBotE2E, DropInTheMiddleOfAMentionRun) {
  bot.answers["get_group_member_list"] = [](const Json&) { return members(65, 65); };
  start("文本回复", {"--onebot-retry", "100"});
  say(text_only(u8s(u8"检测7天未发言")), kMaster, 2);
  // The first message of mentions ends the connection as it arrives.
  bool dropped = false;
  bot.on_action = [&](const Json& a) {
    if (!dropped && a.value("action", "") == "send_group_msg" &&
        a["params"]["message"][0]["type"] == "at") {
      dropped = true;
      QTimer::singleShot(0, [&] { bot.drop(); });
    }
  };
  bot.clear();
  bot.push(group_message(text_only(u8s(u8"艾特死人")), kMaster));
  // Three messages of 31, 31 and 3 mentions: each one either reached the implementation
  // (whole, mentions only) or was dropped while the connection was down.
  auto mention_messages = [&] {
    std::vector<Json> out;
    for (const Json& a : bot.of("send_group_msg"))
      if (a["params"]["message"][0]["type"] == "at") out.push_back(a["params"]["message"]);
    return out;
  };
  auto not_sent = [&] {
    size_t n = 0;
    for (const auto& l : core.lines())
      n += l.find("not connected: send_group_msg") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(pump_until([&] { return mention_messages().size() + not_sent() >= 3; }, 20s));
  const auto received = mention_messages();
  ASSERT_GE(received.size(), 1u);
  ASSERT_EQ(received[0].size(), 31u);
  for (size_t i = 0; i < 31; ++i) EXPECT_EQ(received[0][i], at_seg(std::to_string(200000 + i)));
  for (const Json& m : received)
    for (const Json& seg : m) EXPECT_EQ(seg["type"], "at");
  // And the host serves on.
  ASSERT_TRUE(pump_until([&] { return bot.connected(); }));
  const Json answer = say(text_only(u8s(u8"签到")), 10003);
  EXPECT_EQ(answer["message"][0], at_seg("10003"));
}

TEST_F(OneBotE2E, BadInputAndAnAnswerThatNeverComes) {
  bot.silent.insert("get_group_member_list");
  start("文本回复", {"--onebot-timeout", "300"});
  bot.push_raw("not json at all");
  bot.push_raw("[1,2,3]");
  bot.push(
      {{"post_type", "message"}, {"message_type", "group"}, {"group_id", "x"}, {"user_id", 1}});
  bot.push({{"post_type", "unknown"}, {"extra", {{"deep", {1, 2}}}}});
  Json odd = group_message(
      Json::array({{{"type", "future"}, {"data", {{"x", 1}}}}, 7, text_seg(u8s(u8"签"))}), kMember);
  odd["unknown_field"] = {1, 2, 3};
  bot.push(odd);
  bot.push(group_message(text_only(u8s(u8"签到") + std::string(2 << 20, 'x')), kMember));
  EXPECT_TRUE(core.wait_note("was not delivered"));

  // A detection whose member list never comes: answered after the time-out, as for an empty group.
  const Json answer = say(text_only(u8s(u8"检测7天未发言")), kMaster, 2);
  EXPECT_EQ(answer["message"],
            text_only(u8s(u8"7天未发言检测完毕\n未发言人数：0\n如需踢出发送【一键踢出】\n"
                          u8"如需艾特发送【艾特死人】\nPs：使用该功能需要主人权限")));
  EXPECT_TRUE(core.wait_note("get_group_member_list: no answer"));
  EXPECT_EQ(say(text_only(u8s(u8"签到")), kMember)["message"][0], at_seg("10001"));
}

TEST_F(OneBotE2E, ReverseWebSocketChecksTheToken) {
  ASSERT_NE(game.port(), 0);
  core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  core.write_file(u8"幻枢/群授权.ini", "[20002]\r\n开关=开\r\n");
  core.start({"--onebot-listen", "127.0.0.1:0"}, {"ONEBOT_ACCESS_TOKEN=rev-token"});
  ASSERT_TRUE(core.wait_note("listening on 127.0.0.1:"));
  int port = 0;
  for (const auto& l : core.lines()) {
    Json j = Json::parse(l, nullptr, false);
    if (j.is_object() && j.contains("onebot")) {
      const std::string n = j["onebot"];
      if (n.starts_with("listening on 127.0.0.1:")) port = std::stoi(n.substr(23));
    }
  }
  ASSERT_GT(port, 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
  bot.connect_to(url, {{"Authorization", "Bearer wrong"}, {"X-Self-ID", "10000"}});
  ASSERT_TRUE(pump_until([&] { return bot.failed_attempts() >= 1; }));
  EXPECT_EQ(bot.connections(), 0);
  bot.connect_to(url, {{"Authorization", "Bearer rev-token"},
                       {"X-Self-ID", "10000"},
                       {"X-Client-Role", "Universal"}});
  ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
  ASSERT_TRUE(core.wait_line(u8s(u8"连接服务器成功")));
  const Json answer = say(text_only(u8s(u8"签到")), kMember);
  EXPECT_EQ(answer["message"][0], at_seg("10001"));
  for (const auto& line : core.lines())
    EXPECT_EQ(line.find("rev-token"), std::string::npos) << line;
}

// What a member types reaches the plug-in as text: nothing in it becomes a mention, an
// image, a voice or an image code, in either posting format, however it is escaped.
TEST_F(OneBotE2E, TypedCodesStayTextInBothPostingFormats) {
  start();
  const Json face = {{"type", "face"}, {"data", {{"id", "1"}}}};
  struct Case {
    Json message;  // a CQ-code string, or segments
    Json answer;   // what 说 repeats
  };
  const Case kCases[] = {
      {u8s(u8"说&#91;@all&#93;看这里&#91;http://127.0.0.1:9/x.jpg&#93;"),
       text_only(u8s(u8"［@all]看这里［http://127.0.0.1:9/x.jpg]"))},
      {Json::array({text_seg(u8s(u8"说[@all][HTTPS://127.0.0.1:9/y][Voi={0}]{AB}.JPG"))}),
       text_only(u8s(u8"［@all]［HTTPS://127.0.0.1:9/y]［Voi={0}]{AB｝.JPG"))},
      {u8s(u8"说&amp;#91;@all&amp;#93;"),
       text_only("&#91;@all&#93;")},                     // an escape of an escape stays one
      {u8s(u8"说[CQ:at,qq=[@all]]x"), text_only("]x")},  // a code inside a parameter
      {u8s(u8"说[CQ:at,qq=10001"), text_only("[CQ:at,qq=10001")},  // an unterminated code
      {u8s(u8"说[CQ:at,qq=10001][@10001]"),
       Json::array({at_seg("10001"), text_seg(u8s(u8"［@10001]"))})},
      // Spelt across segments: around a face, in two texts, around a reply that is not first.
      {Json::array({text_seg(u8s(u8"说[")), face, text_seg("@all]")}), text_only(u8s(u8"［@all]"))},
      {Json::array({text_seg(u8s(u8"说[")), text_seg("@all]")}), text_only(u8s(u8"［@all]"))},
      {u8s(u8"说[[CQ:face,id=1]@all]"), text_only(u8s(u8"［@all]"))},
      {Json::array({text_seg(u8s(u8"说[")), reply_seg("3"), text_seg("@all]")}),
       text_only(u8s(u8"［@all]"))},
      {Json::array({text_seg(u8s(u8"说[")), face, text_seg("http://127.0.0.1:9/evil.jpg]")}),
       text_only(u8s(u8"［http://127.0.0.1:9/evil.jpg]"))},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(say(c.message, kMember)["message"], c.answer) << c.message.dump();
  // A card is XML: typed tags stay text in it too.
  const std::string injected =
      u8s(u8"说x\\n<item layout=\"0\"><picture cover=\"http://127.0.0.1:9/z\" /></item>");
  EXPECT_EQ(say(text_only(injected), kMember)["message"],
            text_only(u8s(
                u8"x\n＜item layout=\"0\">＜picture cover=\"http://127.0.0.1:9/z\" />＜/item>")));
  core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "卡片回复", "同意"));
  const Json card = say(text_only(injected), kMember)["message"];
  ASSERT_EQ(card[0]["type"], "xml");
  EXPECT_EQ(card[0]["data"]["data"].get<std::string>().find("http://127.0.0.1:9/z\" /></item>"),
            std::string::npos);
  EXPECT_EQ(card[0]["data"]["data"].get<std::string>().find("<picture"), std::string::npos);
  // A tag opened across a face.
  const Json across = say(Json::array({text_seg(u8s(u8"说x\\n<")), face,
                                       text_seg("item layout=\"9\"><title>t</title></item>")}),
                          kMember)["message"];
  ASSERT_EQ(across[0]["type"], "xml");
  EXPECT_EQ(across[0]["data"]["data"].get<std::string>().find("<item layout=\"9\""),
            std::string::npos);
  EXPECT_NE(across[0]["data"]["data"].get<std::string>().find(u8s(u8"＜item layout=\"9\"")),
            std::string::npos);
  core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  // The array form of the fake turned into CQ strings by the fake itself.
  bot.post_format = "string";
  EXPECT_EQ(
      say(Json::array({text_seg(u8s(u8"说[@all]&[x]")), at_seg("10001")}), kMember)["message"],
      Json::array({text_seg(u8s(u8"［@all]&[x]")), at_seg("10001")}));
}

TEST_F(OneBotE2E, ZeroBytesAndHalvesOfSurrogatePairsAreDeliveredWhole) {
  start();
  EXPECT_EQ(say(text_only(u8s(u8"说前") + std::string(1, '\0') + u8s(u8"后")), kMember)["message"],
            text_only(u8s(u8"前?后")));
  // A group card and the text cut inside an emoji, as JavaScript implementations cut them.
  Json ev = group_message(text_only(u8s(u8"说a~b")), kMember);
  ev["sender"]["card"] = "~";
  std::string frame = ev.dump();
  for (size_t at = frame.find('~'); at != std::string::npos; at = frame.find('~', at))
    frame.replace(at, 1, "\\ud83d");
  bot.clear();
  bot.push_raw(frame);
  EXPECT_EQ(bot.wait_for("send_group_msg")["message"], text_only("a?b"));
  EXPECT_EQ(core.count_notes("no JSON"), 0u);
}

TEST_F(OneBotE2E, FailedAndMissingAnswersAreNoted) {
  bot.refused.insert("get_group_member_list");
  start("文本回复", {"--onebot-timeout", "300"}, {"ONEBOT_ACCESS_TOKEN=s3cret-token"});
  say(text_only(u8s(u8"检测7天未发言")), kMaster, 2);
  EXPECT_TRUE(core.wait_note(
      "get_group_member_list failed: status failed, retcode 100, refused by the fake"));
  // A sent message refused, and one never answered.
  bot.refused.insert("send_group_msg");
  say(text_only(u8s(u8"签到")), kMember);
  EXPECT_TRUE(
      core.wait_note("send_group_msg failed: status failed, retcode 100, refused by the fake"));
  bot.refused.clear();
  bot.silent.insert("send_group_msg");
  say(text_only(u8s(u8"签到")), 10002);
  EXPECT_TRUE(core.wait_note("send_group_msg: no answer"));
  for (const auto& line : core.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(OneBotE2E, PrivateCommandsAreAnsweredPrivately) {
  start();
  bot.clear();
  bot.push(private_message(text_only(u8s(u8"查白名单")), kMember));
  EXPECT_EQ(
      bot.wait_for("send_private_msg"),
      Json({{"user_id", kMember},
            {"message", text_only(u8s(u8"本群暂未有白名单成员\n【加白名单+QQ】添加白名单"))}}));
  // A temporary session keeps its group.
  bot.push(private_message(text_only(u8s(u8"说悄悄话")), 10005, "group", 20002));
  EXPECT_EQ(
      bot.wait_for("send_private_msg", 2),
      Json({{"user_id", 10005}, {"group_id", 20002}, {"message", text_only(u8s(u8"悄悄话"))}}));
  EXPECT_EQ(bot.count("send_group_msg"), 0u);
  // A group the account is in keeps its group answers.
  EXPECT_EQ(say(text_only(u8s(u8"查白名单")), kMember)["group_id"], 20002);
}

TEST_F(OneBotE2E, RefusedUpgradeOnAKeptAliveConnectionIsRetriedWithBackOff) {
  for (const int status : {401, 403}) {
    SCOPED_TRACE(status);
    RawServer refusing(RawServer::Mode::kRefuseKeptAlive, status);
    CoreProcess host;
    host.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
    host.start({"--onebot", refusing.url(), "--onebot-retry", "50"},
               {"ONEBOT_ACCESS_TOKEN=wrong-token"});
    ASSERT_TRUE(pump_until([&] { return refusing.attempts() >= 4; }));
    EXPECT_TRUE(host.wait_note("next attempt in 200 ms"));
    EXPECT_EQ(host.count_notes("the implementation at " + refusing.url() +
                               " refused the access token (HTTP " + std::to_string(status) + ")"),
              1u);
    for (const auto& line : host.lines())
      EXPECT_EQ(line.find("wrong-token"), std::string::npos) << line;
  }
}

TEST_F(OneBotE2E, TokenRefusedAfterTheUpgradeIsRetriedUntilALoginSucceeds) {
  bot.token = "right-token";
  ASSERT_NE(game.port(), 0);
  core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  core.write_file(u8"幻枢/群授权.ini", "[20002]\r\n开关=开\r\n");
  core.start({"--onebot", bot.url(), "--onebot-retry", "50"}, {"ONEBOT_ACCESS_TOKEN=wrong-token"});
  ASSERT_TRUE(pump_until([&] { return bot.token_refusals() >= 3; }));
  // The back-off grew on every refusal, and the refusal was said once.
  EXPECT_TRUE(core.wait_note("next attempt in 200 ms"));
  EXPECT_EQ(core.count_notes("the implementation at " + bot.url() +
                             " refused the access token (retcode 1403: token verify failed)"),
            1u);
  // The implementation takes any token now: the next attempt logs in, and after a drop the
  // back-off starts again from its first delay.
  bot.token.clear();
  ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }, 20s));
  ASSERT_TRUE(pump_until([&] { return bot.connected(); }));
  const size_t first_delays = core.count_notes("next attempt in 50 ms");
  // An answered message: the login's answer, sent before it, was handled too.
  EXPECT_EQ(say(text_only(u8s(u8"签到")), kMember)["message"][0], at_seg("10001"));
  bot.drop();
  EXPECT_TRUE(pump_until([&] { return core.count_notes("next attempt in 50 ms") > first_delays; }));
}

TEST_F(OneBotE2E, TokenRefusedByACloseAloneIsSaidToo) {
  bot.token = "right-token";
  bot.refuse_by_close = true;
  core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  core.start({"--onebot", bot.url(), "--onebot-retry", "50"}, {"ONEBOT_ACCESS_TOKEN=wrong-token"});
  ASSERT_TRUE(pump_until([&] { return bot.token_refusals() >= 3; }));
  EXPECT_TRUE(core.wait_note("next attempt in 200 ms"));
  EXPECT_EQ(core.count_notes("refused the access token (closed with 1008 invalid access token)"),
            1u);
}

TEST_F(OneBotE2E, TwoAccountsOnOneListenerEachKeepTheirOwn) {
  const int port = start_reverse("rev-token");
  ASSERT_GT(port, 0);
  FakeOneBot other;
  other.self_id = 20000;
  bot.connect_to(ws_url(port), {{"Authorization", "Bearer rev-token"},
                                {"X-Self-ID", "10000"},
                                {"X-Client-Role", "Universal"}});
  ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
  ASSERT_TRUE(core.wait_line(u8s(u8"连接服务器成功")));
  // The second account connects last; the first account's answers stay on its own connection.
  other.connect_to(ws_url(port), {{"Authorization", "Token rev-token"},
                                  {"X-Self-ID", "20000"},
                                  {"X-Client-Role", "Universal"}});
  ASSERT_TRUE(
      core.wait_note("events of account 20000 are not delivered: the plug-in acts as 10000"));
  other.push(group_message(text_only(u8s(u8"签到")), 10007));
  other.push(group_message(text_only(u8s(u8"签到")), 10008));
  const Json answer = say(text_only(u8s(u8"签到")), kMember);
  EXPECT_EQ(answer["message"][0], at_seg("10001"));
  EXPECT_EQ(bot.count("send_group_msg"), 1u);
  EXPECT_EQ(other.count("send_group_msg"), 0u);
  EXPECT_EQ(other.count("get_login_info"), 0u);
  EXPECT_EQ(core.count_notes("events of account 20000"), 1u);
}

// A connection is the account its X-Self-ID names: another account's connection with the
// shared token cannot post as the robot nor answer the robot's actions; a second
// connection of the robot's account replaces the first; a message posted twice is
// answered once.
TEST_F(OneBotE2E, OneIdentityPerConnectionAndOneAnswerPerMessage) {
  const int port = start_reverse("rev-token", {"--onebot-timeout", "300"});
  ASSERT_GT(port, 0);
  const std::vector<std::pair<std::string, std::string>> as_robot = {
      {"Authorization", "Bearer rev-token"}, {"X-Self-ID", "10000"}};
  bot.connect_to(ws_url(port), as_robot);
  ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
  ASSERT_TRUE(core.wait_line(u8s(u8"连接服务器成功")));

  FakeOneBot intruder;  // its events claim the robot's account
  intruder.connect_to(ws_url(port), {{"Authorization", "Bearer rev-token"}, {"X-Self-ID", "99999"}});
  ASSERT_TRUE(core.wait_note("for account 99999"));
  intruder.push(group_message(text_only(u8s(u8"说intruder")), kMaster));
  Json no_self = group_message(text_only(u8s(u8"说no self")), kMaster);
  no_self.erase("self_id");
  intruder.push_raw(no_self.dump());
  EXPECT_TRUE(core.wait_note("events for account 10000 on the connection of account 99999 are "
                             "not delivered"));
  EXPECT_TRUE(core.wait_note("events of account 99999 are not delivered"));
  // It answers the member list the robot's connection was asked for, before that does.
  bot.silent.insert("get_group_member_list");
  bot.on_action = [&](const Json& a) {
    if (a.value("action", "") == "get_group_member_list")
      intruder.push_raw(Json{{"status", "ok"},
                             {"retcode", 0},
                             {"data", members(5, 5)},
                             {"echo", a["echo"]}}
                            .dump());
  };
  Json answer = say(text_only(u8s(u8"检测7天未发言")), kMaster, 2);
  EXPECT_NE(answer["message"][0]["data"]["text"].get<std::string>().find(u8s(u8"未发言人数：0")),
            std::string::npos)
      << answer.dump();
  EXPECT_TRUE(core.wait_note(
      "an answer to get_group_member_list came on another connection than the action's: ignored"));
  EXPECT_EQ(bot.count("send_group_msg"), 2u);  // nothing the intruder posted was answered

  // The robot's account connects again, as with two client entries: the newer one serves.
  FakeOneBot second;
  second.connect_to(ws_url(port), as_robot);
  ASSERT_TRUE(core.wait_note("account 10000 connected again (universal) from 127.0.0.1:"));
  ASSERT_TRUE(pump_until([&] { return !bot.connected(); }));
  ASSERT_TRUE(pump_until([&] { return second.count("get_login_info") >= 1; }));
  bot.clear();
  const Json once = group_message(text_only(u8s(u8"签到")), kMember);
  second.push(once);
  second.push(once);
  EXPECT_EQ(second.wait_for("send_group_msg")["message"][0], at_seg("10001"));
  second.push(group_message(text_only(u8s(u8"签到")), 10002));
  EXPECT_EQ(second.wait_for("send_group_msg", 2)["message"][0], at_seg("10002"));
  EXPECT_EQ(second.count("send_group_msg"), 2u);
  EXPECT_EQ(bot.count("send_group_msg"), 0u);
  EXPECT_EQ(core.count_notes("connected again"), 1u);
}

// What an implementation set up wrongly meets on the listener: clear refusals, and notes.
TEST_F(OneBotE2E, ClearRefusalsAndNotesForImplementationsSetUpWrongly) {
  const int port = start_reverse("rev-token\r");  // read from an env file saved with CR LF
  ASSERT_GT(port, 0);
  EXPECT_EQ(core.count_notes("white space around the access token was trimmed"), 1u);
  // "Bearer " with nothing after it, as an implementation without a token sends it.
  RawPeer empty(port, {{"Authorization", "Bearer "}, {"X-Self-ID", "10000"}});
  EXPECT_FALSE(empty.upgraded());
  EXPECT_TRUE(empty.received().starts_with("HTTP/1.1 401 ")) << empty.received();
  EXPECT_TRUE(core.wait_note("a reverse connection without a token was refused (401)"));
  // Events posted over HTTP to the WebSocket port, twice: a 4xx that says why, one note.
  const std::string post =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer rev-token\r\n"
      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  for (int i = 0; i < 2; ++i) {
    const std::string answer = http_exchange(port, post);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 426 ")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nWebSocket only (OneBot v11 reverse WebSocket)"))
        << answer;
  }
  EXPECT_TRUE(core.wait_note("an HTTP request that is no WebSocket upgrade (POST) was refused"));
  EXPECT_EQ(core.count_notes("no WebSocket upgrade"), 1u);
  // The token without its CR is the token.
  bot.connect_to(ws_url(port), {{"Authorization", "Bearer rev-token"}, {"X-Self-ID", "10000"}});
  ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
  // The account's state told by notices instead of heartbeats.
  for (const char* kind : {"bot_offline", "bot_online"})
    bot.push({{"time", 1700000000}, {"post_type", "notice"}, {"notice_type", kind},
              {"user_id", 10000}, {"tag", "BotOfflineEvent"}, {"message", "gone"}});
  EXPECT_TRUE(core.wait_note("the implementation reports account 10000 offline"));
  EXPECT_TRUE(core.wait_note("the implementation reports account 10000 online again"));
  // A frame that says it is larger than the limit: closed with 1009, named with the limit.
  RawPeer big(port, {{"Authorization", "Bearer rev-token"}, {"X-Self-ID", "10000"},
                     {"X-Client-Role", "Event"}});
  ASSERT_TRUE(big.upgraded());
  std::string head = "\x81\xff";
  for (int i = 7; i >= 0; --i) head += static_cast<char>((uint64_t{128} << 20 >> (8 * i)) & 0xff);
  big.send_bytes(head + "\x12\x34\x56\x78");
  EXPECT_TRUE(pump_until([&] { return big.close_code() != 0; }));
  EXPECT_EQ(big.close_code(), 1009);
  EXPECT_TRUE(core.wait_note(
      "a reverse connection closed with 1009: a frame or message was larger than 67108864 bytes"));

  // A token holding a character no header carries is named at start: status 78.
  CoreProcess broken;
  broken.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  broken.start({"--onebot-listen", "127.0.0.1:0"}, {"ONEBOT_ACCESS_TOKEN=sec\x01ret"});
  EXPECT_EQ(broken.wait_exit(kBound), 78);
  EXPECT_TRUE(broken.has_line("the access token holds a character no HTTP header may carry "
                              "(U+0001 at position 4)"));
  for (const auto& line : broken.lines()) EXPECT_EQ(line.find("ret"), std::string::npos) << line;
}

TEST_F(OneBotE2E, WhatTheRobotMustNotAnswerAndRepliesToIt) {
  start();
  bot.clear();
  // The account's own message, a reply alone, and a reply with an at of someone else.
  bot.push(group_message(text_only(u8s(u8"说own")), 10000));
  bot.push(group_message(Json::array({reply_seg("5")}), kMember));
  bot.push(group_message(Json::array({reply_seg("5"), at_seg("10001"), text_seg(u8s(u8" 说at"))}),
                         kMember));
  // A reply to the robot: its reply segment and its at of the robot are dropped; a face is noted.
  bot.push(group_message(Json::array({reply_seg("6"),
                                      at_seg("10000"),
                                      text_seg(u8s(u8" 说hi")),
                                      {{"type", "face"}, {"data", {{"id", "14"}}}}}),
                         kMember));
  EXPECT_EQ(bot.wait_for("send_group_msg"),
            Json({{"group_id", 20002}, {"message", text_only("hi")}}));
  EXPECT_TRUE(
      core.wait_note("segments without a code were left out of a message: face x1 (1 so far)"));
  // The same in the CQ-code form.
  EXPECT_EQ(say("[CQ:reply,id=7][CQ:at,qq=10000] " + u8s(u8"签到"), kMember)["message"][0],
            at_seg("10001"));
  EXPECT_EQ(bot.count("send_group_msg"), 1u);
}

TEST_F(OneBotE2E, AnImageKnownByItsFileIsSentBackAsThatImage) {
  start();
  say(text_only(u8s(u8"收集图片")), kMaster);
  bot.push(group_message(Json::array({image_seg("ABCDEF0123.image")}), kMember));
  say(text_only(u8s(u8"开始斗图")), kMaster);
  // The battle answers a posted image with the stored one.
  EXPECT_EQ(say(Json::array({image_seg("other.image")}), kMember)["message"],
            Json::array({image_seg("ABCDEF0123.image")}));
}

TEST_F(OneBotE2E, AnEventConnectionThatNeverReadsIsKeptAndHeartbeatsAreWatched) {
  const int port = start_reverse("rev-token", {"--onebot-ping", "100"});
  ASSERT_GT(port, 0);
  bot.connect_to(
      ws_url(port),
      {{"Authorization", "Bearer rev-token"}, {"X-Self-ID", "10000"}, {"X-Client-Role", "API"}});
  ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
  ASSERT_TRUE(core.wait_line(u8s(u8"连接服务器成功")));
  RawPeer events(
      port,
      {{"Authorization", "Bearer rev-token"}, {"X-Self-ID", "10000"}, {"X-Client-Role", "Event"}});
  ASSERT_TRUE(events.upgraded());
  // A second Event connection that sends heartbeats 100 ms apart, then none: ended after
  // three missed ones; by then the silent one would long have missed three pings.
  RawPeer beating(
      port,
      {{"Authorization", "Bearer rev-token"}, {"X-Self-ID", "10000"}, {"X-Client-Role", "Event"}});
  ASSERT_TRUE(beating.upgraded());
  beating.send_text(heartbeat_event(10000, 100, false).dump());
  EXPECT_TRUE(core.wait_note("the implementation reports account 10000 offline"));
  EXPECT_TRUE(core.wait_note("a reverse Event connection sent no heartbeat for"));
  EXPECT_TRUE(pump_until([&] { return beating.closed(); }));
  EXPECT_FALSE(events.closed());
  bot.clear();
  events.send_text(group_message(text_only(u8s(u8"签到")), kMember).dump());
  EXPECT_EQ(bot.wait_for("send_group_msg")["message"][0], at_seg("10001"));
}

TEST_F(OneBotE2E, ListeningWithoutATokenIsRefusedUnlessAskedFor) {
  core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  core.start({"--onebot-listen", "0.0.0.0:0"});
  EXPECT_EQ(core.wait_exit(kBound), 2);
  EXPECT_TRUE(core.has_line("--onebot-listen needs an access token"));

  CoreProcess open_core;
  open_core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  open_core.start({"--onebot-listen", "127.0.0.1:0", "--onebot-no-token"});
  const int port = open_core.listen_port();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(open_core.wait_note("listening without an access token"));
  bot.connect_to(ws_url(port), {{"X-Self-ID", "10000"}});
  EXPECT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
}

TEST_F(OneBotE2E, OpeningHandshakesThatNeverEndOrAnswerWronglyFailAndAreRetried) {
  RawServer silent(RawServer::Mode::kSilent), wrong(RawServer::Mode::kWrongAccept);
  core.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  core.start({"--onebot", silent.url(), "--onebot-timeout", "200", "--onebot-retry", "20"});
  ASSERT_TRUE(pump_until([&] { return silent.attempts() >= 3; }));
  EXPECT_TRUE(
      core.wait_note("the opening handshake with " + silent.url() + " took longer than 200 ms"));

  CoreProcess second;
  second.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  // A time-out far beyond the bound: only the wrong answer itself can end the attempts.
  second.start({"--onebot", wrong.url(), "--onebot-timeout", "600000", "--onebot-retry", "20"});
  EXPECT_TRUE(pump_until([&] { return wrong.attempts() >= 3; }));
}

TEST_F(OneBotE2E, LongImageLinksAreNotStored) {
  start();
  const std::string long_link = "http://127.0.0.1:9/" + std::string(5000, 'a');
  for (int i = 0; i < 3; ++i)
    bot.push(group_message(Json::array({{{"type", "image"},
                                         {"data",
                                          {{"file", std::string(5000, 'f') + std::to_string(i)},
                                           {"url", long_link}}}}}),
                           kMember));
  EXPECT_TRUE(
      core.wait_note("an image whose link and file name are longer than 4096 bytes was left out"));
  EXPECT_EQ(say(text_only(u8s(u8"签到")), kMember)["message"][0], at_seg("10001"));
  const fs::path kept = core.run_dir() / "onebot-images.txt";
  EXPECT_TRUE(!fs::exists(kept) || fs::file_size(kept) < 4096u);
}

TEST_F(OneBotE2E, DeepFramesAndFramesThatAreNoUtf8) {
  start();
  bot.push_raw(std::string(4 << 20, '['));
  EXPECT_TRUE(core.wait_note("a frame nested deeper than 64 levels was ignored"));
  EXPECT_EQ(say(text_only(u8s(u8"签到")), kMember)["message"][0], at_seg("10001"));

  CoreProcess reverse;
  reverse.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  reverse.start({"--onebot-listen", "127.0.0.1:0"}, {"ONEBOT_ACCESS_TOKEN=t"});
  const int port = reverse.listen_port();
  ASSERT_GT(port, 0);
  // Bytes no UTF-8 has, an overlong form, a surrogate, a sequence cut at the end.
  for (const std::string bad : {"\xff\xfe", "\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8"}) {
    RawPeer peer(port, {{"Authorization", "Bearer t"}, {"X-Self-ID", "10000"}});
    ASSERT_TRUE(peer.upgraded());
    peer.send_text("{\"post_type\": \"" + bad);
    EXPECT_TRUE(pump_until([&] { return peer.close_code() != 0; })) << bad;
    EXPECT_EQ(peer.close_code(), 1007) << bad;
  }
  EXPECT_TRUE(reverse.wait_note("closed with 1007"));
}

TEST_F(OneBotE2E, SigtermWhileACallWaitsEndsTheHostAtOnce) {
  bot.silent.insert("get_group_member_list");
  start("文本回复", {"--onebot-timeout", "600000"});
  bot.push(group_message(text_only(u8s(u8"检测7天未发言")), kMaster));
  ASSERT_FALSE(bot.wait_for("get_group_member_list").is_null());
  const auto asked = std::chrono::steady_clock::now();
  core.signal(SIGTERM);
  EXPECT_EQ(core.wait_exit(5s), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - asked);
  RecordProperty("sigterm_exit_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(core.has_line("stopping"));

  // SIGINT the same, in a host of its own.
  CoreProcess second;
  second.write_file(u8"幻枢/config.ini", config(game.port(), web.port(), "文本回复", "同意"));
  second.write_file(u8"幻枢/群授权.ini", "[20002]\r\n开关=开\r\n");
  bot.clear();
  second.start({"--onebot", bot.url(), "--onebot-timeout", "600000"});
  ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
  ASSERT_TRUE(second.wait_line(u8s(u8"连接服务器成功")));
  bot.push(group_message(text_only(u8s(u8"检测7天未发言")), kMaster));
  ASSERT_FALSE(bot.wait_for("get_group_member_list").is_null());
  second.signal(SIGINT);
  EXPECT_EQ(second.wait_exit(5s), 0);
}

}  // namespace
}  // namespace hs::test::onebot
