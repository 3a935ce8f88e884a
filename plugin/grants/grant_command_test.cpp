#include "grants/grant_command.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "frame/config.h"

namespace hs {
namespace {

using test::Call;

constexpr const char* kFormat = "授权格式失败\\n授权群号*授权天数\\n例：授权1234567*1";

class GrantTest : public ::testing::Test {
 protected:
  GrantTest() {
    tc.ctx.robot = "10001";
    tc.set(kConfigIni, "授权配置", "主人", "999");
  }
  Event private_message(const Gbk& actor, const Gbk& text) {
    Event ev;
    ev.type = 1;
    ev.source = "777";
    ev.actor = actor;
    ev.message = text;
    return ev;
  }
  Gbk grants(const Gbk& group, const Gbk& key) { return read_ini(tc.ctx, kGrantsIni, group, key); }
  Call private_answer(const Gbk& text) {
    return {"Api_SendMsg", {"10001", "1", "0", "777", "999", text}};
  }
  test::TestContext tc;
};

struct CommandCase {
  const char* stored;  // 授权到期 before, "" for none
  const char* message;
  const char* answer;
  const char* group;  // where the grant lands, nullptr when nothing is written
  const char* end;
};

const CommandCase kCommandCases[] = {
    {"", "授权123456*30", "已为群[123456]授权30天\\n到期时间：2018年4月4日14时7分9秒", "123456",
     "2018年4月4日14时7分9秒"},
    // Days are added to the stored end, even one in the past.
    {"2018年4月4日14时7分9秒", "授权123456*30",
     "已为群[123456]授权30天\\n到期时间：2018年5月4日14时7分9秒", "123456",
     "2018年5月4日14时7分9秒"},
    {"2017年1月1日", "授权123456*30", "已为群[123456]授权30天\\n到期时间：2017年1月31日", "123456",
     "2017年1月31日"},
    {"", "授权123456*abc", "已为群[123456]授权天\\n到期时间：2018年3月5日14时7分9秒", "123456",
     "2018年3月5日14时7分9秒"},
    {"", "授权 12a34 *3*9", "已为群[1234]授权3天\\n到期时间：2018年3月8日14时7分9秒", "1234",
     "2018年3月8日14时7分9秒"},
    {"", "授权1*99999999999999999999999",
     "已为群[1]授权99999999999999999999999天\\n到期时间：9999年12月31日23时59分59秒", "1",
     "9999年12月31日23时59分59秒"},
    {"", "授权123456", kFormat, nullptr, nullptr},
    {"", "授权123456*", kFormat, nullptr, nullptr},
    {"", "授权*30", kFormat, nullptr, nullptr},
    {"", "授权群号*30", kFormat, nullptr, nullptr},
};

TEST_F(GrantTest, CommandAddsDaysAndAnswersPrivately) {
  for (const CommandCase& c : kCommandCases) {
    tc.host.calls.clear();
    std::filesystem::remove(data_path(tc.ctx, kGrantsIni));
    if (*c.stored) tc.set(kGrantsIni, "123456", "授权到期", c.stored);
    if (*c.stored) tc.set(kGrantsIni, "123456", "开关", "关");
    const int replaced = tc.files.count("replace");
    grant_command(tc.ctx, private_message("999", c.message), "999");
    EXPECT_EQ(tc.host.calls, std::vector<Call>{private_answer(c.answer)}) << c.message;
    // The switch and the end in one write of the file.
    EXPECT_EQ(tc.files.count("replace") - replaced, c.group ? 1 : 0) << c.message;
    if (c.group) {
      EXPECT_EQ(grants(c.group, "授权到期"), c.end) << c.message;
      EXPECT_EQ(grants(c.group, "开关"), "开") << c.message;
    } else {
      EXPECT_EQ(grants("123456", "授权到期"), c.stored) << c.message;
    }
  }
}

TEST_F(GrantTest, OnlyTheAuthorizationMasterInPrivateChat) {
  struct Case {
    int32_t type;
    const char* actor;
    const char* master;
    const char* message;
  };
  const Case kCases[] = {
      {1, "998", "999", "授权123456*30"},
      {2, "999", "999", "授权123456*30"},
      {1, "", "", "授权123456*30"},
      {1, "999", "999", " 授权123456*30"},
      {1, "999", "999", "授"},
  };
  for (const Case& c : kCases) {
    Event ev = private_message(c.actor, c.message);
    ev.type = c.type;
    grant_command(tc.ctx, ev, c.master);
    EXPECT_TRUE(tc.host.calls.empty()) << c.actor << " " << c.message;
    EXPECT_TRUE(tc.ini.sections(data_path(tc.ctx, kGrantsIni)).empty());
  }
}

TEST_F(GrantTest, CommandRefreshesTheGrantList) {
  tc.set(kGrantsIni, "555", "斗图系统", "开始斗图");
  grant_command(tc.ctx, private_message("999", "授权123456*1"), "999");
  EXPECT_EQ(tc.view.calls,
            (std::vector<Call>{{"grant_list", {"123456|开|2018年3月6日14时7分9秒"}}}));
}

class InvitationTest : public GrantTest {
 protected:
  InvitationTest() {
    tc.set(kConfigIni, "授权配置", "被邀请进群", "同意");
    tc.set(kConfigIni, "授权配置", "自动授权天数", "3");
    tc.set(kConfigIni, "授权配置", "免费授权次数", "2");
    tc.set(kConfigIni, "授权配置", "通知", "真");
    tc.set(kConfigIni, "授权配置", "机器人进群提示", "试用【自动授权天数】天,到【到期时间】止");
  }
  int32_t invite(const Gbk& group = "123456") {
    Event ev;
    ev.type = 2003;
    ev.source = group;
    ev.actor = "4242";
    return invitation(tc.ctx, ev);
  }
  Call to_master(const Gbk& text) {
    return {"Api_SendMsg", {"10001", "1", "0", "999", "999", text}};
  }
};

TEST_F(InvitationTest, GrantsWhileFreeGrantsRemainThenOnlyAccepts) {
  const Call notice{"Api_SendMsg",
                    {"10001", "2", "0", "123456", "10001", "试用3天,到2018年3月8日14时7分9秒止"}};
  const Call told = to_master("我被[4242]邀请进群123456");
  EXPECT_EQ(invite(), 10);
  EXPECT_EQ(tc.host.calls, (std::vector<Call>{notice, told}));
  EXPECT_EQ(grants("123456", "授权到期"), "2018年3月8日14时7分9秒");
  EXPECT_EQ(grants("123456", "开关"), "开");
  EXPECT_EQ(read_ini(tc.ctx, kCountsIni, "123456", "记录"), "1");

  // The second free grant replaces the end by now plus the days; it does not extend it.
  tc.host.calls.clear();
  tc.clock.t = {2018, 3, 6, 8, 0, 0};
  EXPECT_EQ(invite(), 10);
  EXPECT_EQ(grants("123456", "授权到期"), "2018年3月9日8时");
  EXPECT_EQ(read_ini(tc.ctx, kCountsIni, "123456", "记录"), "2");

  tc.host.calls.clear();
  EXPECT_EQ(invite(), 10);
  EXPECT_EQ(
      tc.host.calls,
      std::vector<Call>{to_master("我被[4242]邀请进群123456\\n因该群免费授权次数上限,将不授权")});
  EXPECT_EQ(grants("123456", "授权到期"), "2018年3月9日8时");
  EXPECT_EQ(read_ini(tc.ctx, kCountsIni, "123456", "记录"), "2");
}

// A grant the disk refused is no grant: the group is not told it runs, the master
// still hears of the invitation, and a log row tells why.
TEST_F(InvitationTest, AGrantThatCannotBeSavedIsNotAnnounced) {
  tc.files.fail(data_path(tc.ctx, kGrantsIni), test::FakeFiles::Step::kWrite);
  EXPECT_EQ(invite(), 10);
  EXPECT_EQ(tc.host.calls, (std::vector<Call>{to_master("我被[4242]邀请进群123456")}));
  EXPECT_EQ(grants("123456", "授权到期"), "");
  EXPECT_EQ(read_ini(tc.ctx, kCountsIni, "123456", "记录"), "");
  EXPECT_EQ(tc.view.of("log").size(), 1u);
}

TEST_F(InvitationTest, SettingsThatStopTheGrant) {
  struct Case {
    const char* key;
    const char* value;
    int32_t result;
    std::vector<Call> calls;
  };
  const std::vector<Case> kCases = {
      {"被邀请进群", "拒绝", 20, {}},
      {"被邀请进群", "", 20, {}},
      {"免费授权次数",
       "",
       10,
       {to_master("我被[4242]邀请进群123456\\n因该群免费授权次数上限,将不授权")}},
      {"自动授权天数", "", 10, {to_master("我被[4242]邀请进群123456")}},
  };
  for (const Case& c : kCases) {
    Gbk before = read_ini(tc.ctx, kConfigIni, "授权配置", c.key);
    tc.set(kConfigIni, "授权配置", c.key, c.value);
    tc.host.calls.clear();
    EXPECT_EQ(invite(), c.result) << c.key << "=" << c.value;
    EXPECT_EQ(tc.host.calls, c.calls) << c.key << "=" << c.value;
    EXPECT_TRUE(tc.ini.sections(data_path(tc.ctx, kGrantsIni)).empty());
    EXPECT_TRUE(tc.ini.sections(data_path(tc.ctx, kCountsIni)).empty());
    tc.set(kConfigIni, "授权配置", c.key, before);
  }
}

TEST_F(InvitationTest, NoNoticeToTheMasterUnlessAsked) {
  tc.set(kConfigIni, "授权配置", "通知", "假");
  EXPECT_EQ(invite(), 10);
  EXPECT_EQ(tc.host.calls.size(), 1u);
  EXPECT_EQ(tc.host.calls[0].args[3], "123456");
}

TEST_F(InvitationTest, RefusesAGroupThatIsNoNumber) {
  EXPECT_EQ(invite("12]\r\n[x"), 20);
  EXPECT_TRUE(tc.host.calls.empty());
  EXPECT_TRUE(tc.ini.sections(data_path(tc.ctx, kGrantsIni)).empty());
}

TEST_F(InvitationTest, MissingConfigRefuses) {
  std::filesystem::remove(data_path(tc.ctx, kConfigIni));
  EXPECT_EQ(invite(), 20);
  EXPECT_TRUE(tc.host.calls.empty());
}

}  // namespace
}  // namespace hs
