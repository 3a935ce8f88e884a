#include "commands/router.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes.h"
#include "frame/config.h"
#include "grants/expiry_sweep.h"

namespace hs {
namespace {

using test::Call;

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    tc.set(kConfigIni, "基本配置", "机器人QQ", "10001");
    tc.set(kConfigIni, "基本配置", "主人QQ", "111|222");
    tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    tc.set(kConfigIni, "授权配置", "主人", "999");
    tc.ctx.connected = true;
  }
  Event event(int32_t type, const Gbk& actor, const Gbk& message) {
    Event ev;
    ev.robot = "55555";  // the host's robot argument is not the acting account
    ev.type = type;
    ev.source = "5000";
    ev.actor = actor;
    ev.message = message;
    return ev;
  }
  Gbk group_switch() { return read_ini(tc.ctx, kGrantsIni, "5000", "开关"); }
  test::TestContext tc;
};

Call to_group(const Gbk& actor, const Gbk& text) {
  return {"Api_SendMsg", {"10001", "2", "0", "5000", actor, text}};
}
Call privately(const Gbk& actor, const Gbk& text) {
  return {"Api_SendMsg", {"10001", "1", "0", "5000", actor, text}};
}

struct Case {
  int32_t type;
  const char* actor;
  const char* message;
  bool connected;
  const char* switch_before;  // 开关 of the group before, "" for no record
  int32_t result;
  std::vector<Call> calls;
  const char* switch_after;
};

TEST_F(RouterTest, MessagesAndTheirHostCalls) {
  const std::vector<Case> kCases = {
      // The plug-in switches come before the gate: answered with the link down, by anyone.
      {2, "111", "幻枢插件开", false, "关", 2, {to_group("111", "幻枢插件已经开启")}, "开"},
      {2, "111", "幻枢插件开", true, "关", 1, {to_group("111", "幻枢插件已经开启")}, "开"},
      {2, "111", "幻枢插件开", true, "开", 1, {to_group("111", "幻枢插件已经开启")}, "开"},
      {2, "111", "幻枢插件关", true, "", 2, {to_group("111", "幻枢插件已经关闭")}, "关"},
      {2,
       "333",
       "幻枢插件开",
       true,
       "关",
       2,
       {to_group("333", "你不是主人，无法开启幻枢插件")},
       "关"},
      {2, "333", "幻枢插件关", true, "", 1, {to_group("333", "你不是主人，无法关闭幻枢插件")}, ""},
      {2,
       "80000000",
       "幻枢插件开",
       true,
       "",
       2,
       {to_group("80000000", "你不是主人，无法开启幻枢插件")},
       ""},
      // The gate.
      {2, "80000000", "切换文本", true, "", 2, {}, ""},
      {2, "111", "切换文本", false, "", 2, {}, ""},
      {2, "111", "切换文本", true, "关", 2, {}, "关"},
      {2, "111", "切换文本", true, "", 1, {to_group("111", "幻枢已经切换为文本回复")}, ""},
      // The master list splits at "|" and compares whole entries.
      {2, "222", "切换文本", true, "开", 1, {to_group("222", "幻枢已经切换为文本回复")}, "开"},
      {2, "11", "切换文本", true, "", 1, {to_group("11", "你不是主人，无法切换为文本回复")}, ""},
      {2,
       "1222",
       "切换卡片",
       true,
       "",
       1,
       {to_group("1222", "你不是主人，无法切换为卡片回复")},
       ""},
      {2, "111", " 切换文本", true, "", 1, {}, ""},
      // Other event types skip the gate and the group-only rows.
      {1, "111", "切换文本", false, "关", 1, {}, "关"},
      {12001, "111", "切换文本", false, "", 1, {}, ""},
      {99, "111", "切换文本", false, "", 1, {}, ""},
      {80001, "333", "abc", false, "", 1, {}, ""},
      {2003, "4242", "", true, "", 20, {}, ""},
      // The grant command: private, from the authorization master only.
      {1,
       "999",
       "授权5000*30",
       false,
       "关",
       1,
       {privately("999", "已为群[5000]授权30天\\n到期时间：2018年4月4日14时7分9秒")},
       "开"},
      {1, "111", "授权5000*30", false, "关", 1, {}, "关"},
      {2, "999", "授权5000*30", true, "", 1, {}, ""},
  };
  for (const Case& c : kCases) {
    tc.host.calls.clear();
    std::filesystem::remove(data_path(tc.ctx, kGrantsIni));
    if (*c.switch_before) tc.set(kGrantsIni, "5000", "开关", c.switch_before);
    tc.ctx.connected = c.connected;
    EXPECT_EQ(route_event(tc.ctx, event(c.type, c.actor, c.message)), c.result)
        << c.type << " " << c.message;
    EXPECT_EQ(tc.host.calls, c.calls) << c.type << " " << c.actor << " " << c.message;
    EXPECT_EQ(group_switch(), c.switch_after) << c.type << " " << c.actor << " " << c.message;
  }
}

TEST_F(RouterTest, AmountNoticeGoesPrivatelyThenTheBlockRuns) {
  Event ev = event(80001, "333", "1234567890.12");
  ev.extra = "房租";
  EXPECT_EQ(route_event(tc.ctx, ev), 1);
  EXPECT_EQ(tc.host.calls,
            std::vector<Call>{
                privately("333", "壹拾贰亿叁仟肆佰伍拾陆万柒仟捌佰玖拾元壹角贰分 附加信息:房租")});
}

TEST_F(RouterTest, RobotAccountIsReadAtEveryEvent) {
  route_event(tc.ctx, event(2003, "4242", ""));
  EXPECT_EQ(tc.ctx.robot, "10001");
  tc.set(kConfigIni, "基本配置", "机器人QQ", "");
  tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  route_event(tc.ctx, event(2, "111", "幻枢插件开"));
  EXPECT_EQ(tc.ctx.robot, "");
  EXPECT_EQ(
      tc.host.calls,
      (std::vector<Call>{{"Api_SendMsg", {"", "2", "0", "5000", "111", "幻枢插件已经开启"}}}));
}

TEST_F(RouterTest, EventTwelveThousandOneCreatesTheDataDirectory) {
  std::filesystem::remove_all(tc.dir.data());
  EXPECT_EQ(route_event(tc.ctx, event(12001, "1", "")), 1);
  EXPECT_TRUE(std::filesystem::is_directory(tc.dir.data()));
}

TEST_F(RouterTest, InvitationAnswersTheHost) {
  tc.set(kConfigIni, "授权配置", "被邀请进群", "同意");
  tc.set(kConfigIni, "授权配置", "免费授权次数", "1");
  tc.set(kConfigIni, "授权配置", "自动授权天数", "2");
  tc.set(kConfigIni, "授权配置", "机器人进群提示", "到【到期时间】");
  EXPECT_EQ(route_event(tc.ctx, event(2003, "4242", "")), 10);
  EXPECT_EQ(
      tc.host.calls,
      (std::vector<Call>{
          {"Api_SendMsg", {"10001", "2", "0", "5000", "10001", "到2018年3月7日14时7分9秒"}}}));
  EXPECT_EQ(group_switch(), "开");
}

TEST_F(RouterTest, ModeSwitchAnswersInTheNewMode) {
  EXPECT_EQ(route_event(tc.ctx, event(2, "111", "切换卡片")), 1);
  EXPECT_EQ(setting(tc.ctx, "基本配置", "回复方式"), "卡片回复");
  ASSERT_EQ(tc.host.calls.size(), 1u);
  EXPECT_EQ(tc.host.calls[0].api, "Api_SendObjectMsg");
  EXPECT_NE(tc.host.calls[0].args[4].find("幻枢已经切换为卡片回复"), std::string::npos);
  EXPECT_EQ(tc.view.calls, (std::vector<Call>{{"select_reply_mode", {"1"}}}));

  tc.host.calls.clear();
  tc.view.calls.clear();
  EXPECT_EQ(route_event(tc.ctx, event(2, "111", "切换文本")), 1);
  EXPECT_EQ(setting(tc.ctx, "基本配置", "回复方式"), "文本回复");
  EXPECT_EQ(tc.host.calls, std::vector<Call>{to_group("111", "幻枢已经切换为文本回复")});
  EXPECT_EQ(tc.view.calls, (std::vector<Call>{{"select_reply_mode", {"0"}}}));
}

TEST_F(RouterTest, ASwitchedOffGroupIsServedAgainAfterSwitchingOn) {
  EXPECT_EQ(route_event(tc.ctx, event(2, "111", "幻枢插件关")), 2);
  EXPECT_EQ(route_event(tc.ctx, event(2, "111", "切换文本")), 2);
  EXPECT_EQ(route_event(tc.ctx, event(2, "111", "幻枢插件开")), 1);
  EXPECT_EQ(route_event(tc.ctx, event(2, "111", "切换文本")), 1);
  EXPECT_EQ(tc.host.calls, (std::vector<Call>{to_group("111", "幻枢插件已经关闭"),
                                              to_group("111", "幻枢插件已经开启"),
                                              to_group("111", "幻枢已经切换为文本回复")}));
}

// The block runs for private messages without the gate, and a menu match ends it.
TEST_F(RouterTest, PrivateMessagesReachTheBlock) {
  tc.ctx.connected = false;
  tc.set(kMenuIni, "菜单", "返回", "签到\\n转账");
  EXPECT_EQ(route_event(tc.ctx, event(1, "333", "菜单")), 2);
  EXPECT_EQ(tc.host.calls, std::vector<Call>{to_group("333", "签到\\n转账")});

  tc.host.calls.clear();
  EXPECT_EQ(route_event(tc.ctx, event(1, "111", "检测7天未发言")), 1);
  EXPECT_EQ(tc.host.of("Api_GetGroupMemberA"),
            (std::vector<Call>{{"Api_GetGroupMemberA", {"10001", "5000"}}}));
}

// Grants that ran out while the host was down are swept a batch a tick; events are
// routed between the ticks and answered at once.
TEST_F(RouterTest, AnExpiryBurstIsSweptInBatchesWithEventsBetween) {
  tc.set(kConfigIni, "授权配置", "授权到期将", "自动退群");
  tc.set(kMenuIni, "菜单", "返回", "签到\\n转账");
  const size_t kExpired = 2 * kSweepBatch + 7;
  {
    std::ofstream grants(data_path(tc.ctx, kGrantsIni), std::ios::binary);
    for (size_t i = 0; i < kExpired; ++i)
      grants << "[" << 700000 + i << "]\r\n开关=开\r\n授权到期=2001年1月1日\r\n";
    grants << "[5000]\r\n开关=开\r\n授权到期=2099年1月1日\r\n";
  }
  std::vector<size_t> quits_per_tick;
  size_t quits = 0;
  while (quits < kExpired && quits_per_tick.size() < 10) {
    sweep_tick(tc.ctx);
    quits_per_tick.push_back(tc.host.of("Api_QuitGroup").size());
    quits += quits_per_tick.back();
    tc.host.calls.clear();
    EXPECT_EQ(route_event(tc.ctx, event(2, "333", "菜单")), 2);
    EXPECT_EQ(tc.host.calls, std::vector<Call>{to_group("333", "签到\\n转账")});
    tc.host.calls.clear();
  }
  EXPECT_EQ(quits_per_tick, (std::vector<size_t>{kSweepBatch, kSweepBatch, 7}));
  EXPECT_EQ(tc.ini.sections(data_path(tc.ctx, kGrantsIni)), std::vector<Gbk>{"5000"});
}

}  // namespace
}  // namespace hs
