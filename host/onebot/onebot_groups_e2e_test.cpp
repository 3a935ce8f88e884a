// Group administration and the addressing of answers, end to end: the real Core.exe and
// plug-in against the fake OneBot v11 implementation, with the reference game service.
// The member list's roles and joining times in the detection, the kick run and the
// mentions; an invitation's entry notice after its acceptance, against an implementation
// that refuses messages to a group the account is not in; private answers to a number
// that is also a group of the account.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "onebot_fake.h"

namespace hs::test::onebot {
namespace {

constexpr int64_t kMaster = 111;
constexpr int64_t kRobot = 10000;

Json text_only(const std::string& t) { return Json::array({text_seg(t)}); }

class OneBotGroupsE2E : public ::testing::Test {
 protected:
  FakeOneBot bot;
  CoreProcess core;
  GameService game{core.run_dir()};

  // config.ini as GBK bytes (narrow literals are GBK); groups 20002 and 30003 switched on.
  void start(const std::string& more_config = "") {
    ASSERT_NE(game.port(), 0);
    core.write_file(u8"幻枢/config.ini",
                    "[基本配置]\r\n机器人QQ=10000\r\n主人QQ=111\r\n回复方式=文本回复\r\n"
                    "[授权配置]\r\n主人=555\r\n被邀请进群=同意\r\n" +
                        more_config + "[服务]\r\n端口=" + std::to_string(game.port()) + "\r\n");
    core.write_file(u8"幻枢/群授权.ini", "[20002]\r\n开关=开\r\n[30003]\r\n开关=开\r\n");
    core.start({"--onebot", bot.url()});
    ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
    ASSERT_TRUE(core.wait_line(u8s(u8"连接服务器成功")));
  }
  // Pushes `event` and returns the n-th action `name` since.
  Json send(const Json& event, const std::string& name, size_t nth = 1) {
    bot.clear();
    bot.push(event);
    return bot.wait_for(name, nth);
  }
};

TEST_F(OneBotGroupsE2E, KicksAndMentionsLeaveTheOwnerAdminsRobotAndNewMembersAlone) {
  const int64_t now = std::time(nullptr);
  std::string robot_role = "admin";
  // Days since joining and since the last message (-1: never spoke).
  bot.answers["get_group_member_list"] = [&](const Json&) {
    auto member = [&](int64_t id, const std::string& role, int64_t joined, int64_t spoke) {
      return Json{{"group_id", 20002},
                  {"user_id", id},
                  {"nickname", "n"},
                  {"card", ""},
                  {"role", role},
                  {"join_time", now - joined * 86400},
                  {"last_sent_time", spoke < 0 ? 0 : now - spoke * 86400}};
    };
    return Json::array({member(300, "owner", 400, -1), member(301, "admin", 400, 30),
                        member(302, "admin", 400, -1), member(kRobot, robot_role, 400, -1),
                        member(400, "member", 1, -1), member(401, "member", 3, 3),
                        member(500, "member", 90, 30), member(501, "member", 90, -1),
                        member(600, "member", 90, 0)});
  };
  start();
  // Each message a new one (its own message_id), as an implementation posts them.
  auto detection = [] { return group_message(text_only(u8s(u8"检测7天未发言")), kMaster); };
  auto kick_run = [] { return group_message(text_only(u8s(u8"一键踢出")), kMaster); };
  EXPECT_EQ(send(detection(), "send_group_msg", 2)["message"],
            text_only(u8s(u8"7天未发言检测完毕\n未发言人数：2\n如需踢出发送【一键踢出】\n"
                          u8"如需艾特发送【艾特死人】\nPs：使用该功能需要主人权限")));
  EXPECT_EQ(send(group_message(text_only(u8s(u8"艾特死人")), kMaster), "send_group_msg")["message"],
            Json::array({at_seg("500"), at_seg("501")}));

  EXPECT_EQ(send(kick_run(), "send_group_msg", 2)["message"],
            text_only(u8s(u8"一键踢出处理完毕\n共处理[2]人\n成功踢出[2]人")));
  std::vector<Json> kicked;
  for (const Json& a : bot.of("set_group_kick")) kicked.push_back(a["params"]["user_id"]);
  EXPECT_EQ(kicked, (std::vector<Json>{500, 501}));

  // Made a plain member, the robot sends no kick that would fail.
  robot_role = "member";
  send(detection(), "send_group_msg", 2);
  EXPECT_EQ(send(kick_run(), "send_group_msg")["message"],
            text_only(u8s(u8"机器人不是管理员！一键踢出失败\nPs：请先将机器人设为群管理员")));
  EXPECT_EQ(bot.count("get_group_member_list"), 1u);
  EXPECT_EQ(bot.count("set_group_kick"), 0u);
}

TEST_F(OneBotGroupsE2E, TheEntryNoticeFollowsTheAcceptedInvitation) {
  // As real implementations do: no message into a group the account is not in, and an
  // invitation that cannot be accepted any more (flag-888) is refused.
  std::set<int64_t> joined = {20002};
  bot.on_action = [&](const Json& a) {
    if (a.value("action", "") == "set_group_add_request" && a["params"]["flag"] == "flag-777" &&
        a["params"]["approve"] == true)
      joined.insert(777);
  };
  bot.refuse_when = [&](const Json& a) {
    const std::string name = a.value("action", "");
    if (name == "set_group_add_request") return a["params"]["flag"] == "flag-888";
    return name == "send_group_msg" && !joined.count(a["params"]["group_id"].get<int64_t>());
  };
  start(
      "自动授权天数=30\r\n免费授权次数=5\r\n机器人进群提示="
      "欢迎使用幻枢，授权【自动授权天数】天\r\n");
  auto invitation = [](int64_t group) {
    return Json{{"time", 1700000000},      {"post_type", "request"},
                {"request_type", "group"}, {"sub_type", "invite"},
                {"group_id", group},       {"user_id", 888},
                {"comment", ""},           {"flag", "flag-" + std::to_string(group)}};
  };

  EXPECT_EQ(send(invitation(777), "send_group_msg"),
            Json({{"group_id", 777}, {"message", text_only(u8s(u8"欢迎使用幻枢，授权30天"))}}));
  std::vector<std::string> order;
  for (const Json& a : bot.actions()) order.push_back(a.value("action", ""));
  EXPECT_EQ(order, (std::vector<std::string>{"set_group_add_request", "send_group_msg"}));

  bot.clear();
  bot.push(invitation(888));
  EXPECT_TRUE(core.wait_note(
      "the invitation into group 888 was not accepted: its messages to the group were not sent"));
  EXPECT_EQ(bot.count("set_group_add_request"), 1u);
  EXPECT_EQ(bot.count("send_group_msg"), 0u);
  for (const auto& line : core.lines())
    EXPECT_EQ(line.find("send_group_msg failed"), std::string::npos) << line;
}

TEST_F(OneBotGroupsE2E, PrivateAnswersGoOutPrivatelyWhateverGroupHasTheNumber) {
  start();
  const std::string whitelist = u8s(u8"本群暂未有白名单成员\n【加白名单+QQ】添加白名单");
  // Group 30003 is the account's: its members are answered there.
  EXPECT_EQ(send(group_message(text_only(u8s(u8"查白名单")), 10001, 30003), "send_group_msg"),
            Json({{"group_id", 30003}, {"message", text_only(whitelist)}}));
  // User 30003 writes privately: answered privately.
  EXPECT_EQ(send(private_message(text_only(u8s(u8"查白名单")), 30003), "send_private_msg"),
            Json({{"user_id", 30003}, {"message", text_only(whitelist)}}));
  EXPECT_EQ(bot.count("send_group_msg"), 0u);
  // And the game service's later answer to the group's sign-in goes into the group.
  const Json in_group =
      send(group_message(text_only(u8s(u8"签到")), 10001, 30003), "send_group_msg");
  EXPECT_EQ(in_group["group_id"], 30003);
  EXPECT_EQ(in_group["message"][0], at_seg("10001"));
}

}  // namespace
}  // namespace hs::test::onebot
