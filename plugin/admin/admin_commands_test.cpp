#include "admin/admin_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "admin/inactive_file.h"
#include "admin/whitelist.h"
#include "fakes.h"
#include "frame/config.h"
#include "reply/reply.h"

namespace hs {
namespace {

using test::Call;
using test::TestContext;

constexpr const char* kGroup = "123456";
constexpr const char* kMaster = "222";
constexpr const char* kMember = "999";

// The router's part for these rows, kept to what they use: match, master test with
// its refusal, handler.
bool matches(const CommandRow& row, const Gbk& message) {
  const GbkView keyword = row.keyword;
  switch (row.match) {
    case Match::Exact:
      return message == keyword;
    case Match::Prefix:
      return message.starts_with(keyword);
    case Match::BeginsEnds:
      return message.size() >= keyword.size() + GbkView(row.suffix).size() &&
             message.starts_with(keyword) && message.ends_with(row.suffix);
    default:
      return false;
  }
}

class Admin : public ::testing::Test {
 protected:
  Admin() {
    t.ctx.robot = "10001";
    t.set(kConfigIni, "基本配置", "主人QQ", "111|222");
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  }

  void say(const Gbk& message, const Gbk& actor = kMaster, const Gbk& source = kGroup,
           int type = 2) {
    Event ev;
    ev.type = type;
    ev.source = source;
    ev.actor = actor;
    ev.message = message;
    for (const CommandRow& row : admin_rows()) {
      if (!matches(row, message)) continue;
      if (row.masters_only && !is_master(t.ctx, actor)) {
        if (*row.refusal)
          reply_configured(t.ctx, t.ctx.robot, 2, 0, ev.source, ev.actor, row.refusal);
        continue;
      }
      row.handler(t.ctx, ev, row);
    }
  }

  static Call answer(const Gbk& text, const Gbk& actor = kMaster, const Gbk& source = kGroup) {
    return {"Api_SendMsg", {"10001", "2", "0", source, actor, text}};
  }
  static Call members_call(const Gbk& group = kGroup) {
    return {"Api_GetGroupMemberA", {"10001", group}};
  }

  std::filesystem::path inactive_file() const { return *inactive_file_path(t.ctx, kGroup); }

  void set_members(const std::vector<std::pair<int64_t, Gbk>>& members) {
    Gbk text = "[";
    for (const auto& [time, account] : members)
      text += "{\"last_speak_time\":" + std::to_string(time) +
              ",\"nick\":\"x\",\"uin\":" + account + "},";
    t.host.members[kGroup] = text + "]";
  }

  // Records as the OneBot host gives them: role code ("" none) and joining time
  // between last_speak_time and uin.
  struct Record {
    int64_t last_speak;
    Gbk account;
    int64_t joined;
    Gbk role;
  };
  void set_records(const std::vector<Record>& records) {
    Gbk text = "{\"ec\":0,\"mems\":[";
    for (const Record& r : records)
      text += "{\"card\":\"\",\"last_speak_time\":" + std::to_string(r.last_speak) +
              ",\"join_time\":" + std::to_string(r.joined) + ",\"nick\":\"x\"" +
              (r.role.empty() ? Gbk() : ",\"role\":" + r.role) + ",\"uin\":" + r.account + "},";
    t.host.members[kGroup] = text + "]}";
  }

  TestContext t;
};

// Accounts 20000, 20001, ... (never the robot) as a "*"-terminated list and as mention codes.
std::vector<Gbk> accounts(int n) {
  std::vector<Gbk> out;
  for (int i = 0; i < n; ++i) out.push_back(std::to_string(20000 + i));
  return out;
}
Gbk mentions(const std::vector<Gbk>& all, size_t from, size_t count) {
  Gbk out;
  for (size_t i = from; i < from + count; ++i) out += "[@" + all[i] + "]";
  return out;
}

TEST_F(Admin, RowsInBlockOrder) {
  struct Expected {
    Match match;
    Gbk keyword, suffix;
    bool masters_only;
    Gbk refusal;
  };
  const Expected kRows[] = {
      {Match::BeginsEnds, "检测", "天未发言", true, "你不是主人！检测失败"},
      {Match::Exact, "一键踢出", "", true, "你不是主人！一键踢出失败"},
      {Match::Prefix, "加白名单", "", true, "你不是主人！无法加白名单"},
      {Match::Prefix, "去白名单", "", true, "你不是主人！无法加白名单"},
      {Match::Exact, "查白名单", "", false, ""},
      {Match::Exact, "艾特死人", "", true, "你不是主人！无法艾特死人"},
      {Match::Exact, "艾特全体", "", true, "你不是主人！无法艾特全体"},
  };
  ASSERT_EQ(admin_rows().size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const CommandRow& row = admin_rows()[i];
    EXPECT_EQ(row.match, kRows[i].match) << i;
    EXPECT_EQ(row.keyword, kRows[i].keyword) << i;
    EXPECT_EQ(row.suffix, kRows[i].suffix) << i;
    EXPECT_EQ(row.types, Types::Any) << i;
    EXPECT_EQ(row.masters_only, kRows[i].masters_only) << i;
    EXPECT_EQ(row.refusal, kRows[i].refusal) << i;
  }
}

TEST_F(Admin, NonMastersGetOnlyTheRefusal) {
  set_members({{0, "111"}});
  (void)write_inactive_file(t.files, inactive_file(), "111*");
  const std::pair<Gbk, Gbk> kCases[] = {
      {"检测7天未发言", "你不是主人！检测失败"},   {"一键踢出", "你不是主人！一键踢出失败"},
      {"加白名单123", "你不是主人！无法加白名单"}, {"去白名单123", "你不是主人！无法加白名单"},
      {"艾特死人", "你不是主人！无法艾特死人"},    {"艾特全体", "你不是主人！无法艾特全体"},
  };
  for (const auto& [message, refusal] : kCases) {
    t.host.calls.clear();
    say(message, kMember);
    EXPECT_EQ(t.host.calls, std::vector<Call>{answer(refusal, kMember)}) << message;
  }
  EXPECT_EQ(read_inactive_file(t.files, inactive_file()), "111*");
  EXPECT_EQ(read_whitelist(t.ctx, kGroup), "");
  EXPECT_TRUE(t.pump.waits.empty());
}

TEST_F(Admin, DetectionWritesTheInactiveMembersAndReportsTheirCount) {
  // The clock stands at 2018-03-05 14:07:09; 7 days before is 1519632429.
  set_members({{1519632429, "111"}, {1519632430, "222"}, {0, "333"}});
  say("检测7天未发言");
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{
                answer("死人检测中，请稍等"), members_call(),
                answer("7天未发言检测完毕\\n未发言人数：2\\n如需踢出发送【一键踢出】\\n如需艾特发送"
                       "【艾特死人】\\nPs：使用该功能需要主人权限")}));
  EXPECT_EQ(read_inactive_file(t.files, inactive_file()), "111*333*");

  // A new detection replaces the file; nobody found leaves it empty.
  set_members({{1520237229, "111"}});
  t.host.calls.clear();
  say("检测0天未发言");
  EXPECT_EQ(t.host.calls.back(),
            answer("0天未发言检测完毕\\n未发言人数：1\\n如需踢出发送【一键踢出】\\n如需艾特"
                   "发送【艾特死人】\\nPs：使用该功能需要主人权限"));
  EXPECT_EQ(read_inactive_file(t.files, inactive_file()), "111*");
  set_members({{1520237230, "111"}});
  say("检测0天未发言");
  EXPECT_TRUE(std::filesystem::exists(inactive_file()));
  EXPECT_EQ(read_inactive_file(t.files, inactive_file()), "");
}

TEST_F(Admin, DetectionDayCountForms) {
  struct Case {
    Gbk message;
    Gbk days;
  };  // days "": the format answer
  const Case kCases[] = {
      {"检测天未发言", ""},
      {"检测七天未发言", ""},
      {"检测 7 天未发言", "7"},
      {"检测007天未发言", "7"},
      // Twenty digits: far before any member spoke, so nobody, and no overflow.
      {"检测99999999999999999999天未发言", "99999999999999999999"},
  };
  for (const auto& c : kCases) {
    set_members({{0, "111"}});
    t.host.calls.clear();
    (void)remove_inactive_file(t.files, inactive_file());
    say(c.message);
    if (c.days.empty()) {
      EXPECT_EQ(t.host.calls,
                std::vector<Call>{answer(
                    "请输入正确的格式\\nPs：检测7（自定义）天未发言\\nPs：使用该功能需要管理权限")})
          << c.message;
      EXPECT_FALSE(std::filesystem::exists(inactive_file())) << c.message;
      continue;
    }
    const Gbk count = c.days == "7" ? "1" : "0";
    EXPECT_EQ(
        t.host.calls.back(),
        answer(
            c.days + "天未发言检测完毕\\n未发言人数：" + count +
            "\\n如需踢出发送【一键踢出】\\n如需艾特发送【艾特死人】\\nPs：使用该功能需要主人权限"))
        << c.message;
  }
}

TEST_F(Admin, DetectionOverBadMemberLists) {
  const Gbk kCases[] = {"", "[{\"last_speak_time\":1,\"uin\":11", Gbk(5 * 1024 * 1024, '{')};
  for (const Gbk& list : kCases) {
    t.host.members[kGroup] = list;
    t.host.calls.clear();
    say("检测3天未发言");
    EXPECT_EQ(t.host.calls.size(), 3u);
    EXPECT_EQ(t.host.calls.back(),
              answer("3天未发言检测完毕\\n未发言人数：0\\n如需踢出发送【一键踢出】\\n如需艾特"
                     "发送【艾特死人】\\nPs：使用该功能需要主人权限"));
    EXPECT_EQ(read_inactive_file(t.files, inactive_file()), "");
  }
}

TEST_F(Admin, KickRunSkipsWhitelistedCountsSuccessesAndDeletesTheFile) {
  (void)write_inactive_file(t.files, inactive_file(), "111*222*333*444*");
  write_whitelist(t.ctx, kGroup, "222*");
  t.host.kicks["123456/333"] = 0;
  say("一键踢出");
  auto kick = [](const Gbk& account) { return Call{"Api_Kick", {"10001", kGroup, account}}; };
  EXPECT_EQ(
      t.host.calls,
      (std::vector<Call>{members_call(), answer("一键踢出中，请稍等"), kick("111"), kick("333"),
                         kick("444"), answer("一键踢出处理完毕\\n共处理[4]人\\n成功踢出[2]人")}));
  EXPECT_FALSE(std::filesystem::exists(inactive_file()));
  EXPECT_TRUE(t.pump.waits.empty());

  // Without a detection (the file is gone) the run asks for one.
  t.host.calls.clear();
  say("一键踢出");
  EXPECT_EQ(t.host.calls,
            std::vector<Call>{answer("未检测死人，请先检测\\nPs：检测7（自定义）天未发言")});
}

TEST_F(Admin, KickRunWithEveryoneWhitelisted) {
  (void)write_inactive_file(t.files, inactive_file(), "111*222*");
  write_whitelist(t.ctx, kGroup, "**222***111");  // stray "*" still name both
  say("一键踢出");
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{members_call(), answer("一键踢出中，请稍等"),
                               answer("一键踢出处理完毕\\n共处理[2]人\\n成功踢出[0]人")}));
  EXPECT_FALSE(std::filesystem::exists(inactive_file()));
}

// A group as OneBot lists it: the owner, two admins, the robot (10001), members who
// joined after the threshold, and the true inactives.
TEST_F(Admin, RolesAndJoiningKeepTheOwnerAdminsRobotAndNewMembersOutOfKicks) {
  constexpr int64_t kThreshold = 1519632429;  // 7 days before the clock
  constexpr int64_t kLongAgo = 1500000000;
  const std::vector<Record> kGroupNow = {
      {0, "100", kLongAgo, "0"},               // owner, never spoke
      {kThreshold - 5, "101", kLongAgo, "1"},  // admins, silent
      {0, "102", kLongAgo, "1"},
      {0, "10001", kLongAgo, "1"},                    // the robot, an admin
      {0, "200", kThreshold + 86400 * 6, "2"},        // joined a day ago, never spoke
      {kThreshold - 10, "201", kThreshold + 1, "2"},  // joined after the threshold
      {0, "300", kLongAgo, "2"},                      // true inactives
      {kThreshold, "301", kThreshold, "2"},
      {kThreshold + 1, "400", kLongAgo, "2"},  // spoke lately
  };
  set_records(kGroupNow);
  say("检测7天未发言");
  EXPECT_NE(t.host.calls.back().args[5].find("未发言人数：2"), Gbk::npos);
  EXPECT_EQ(read_inactive_file(t.files, inactive_file()), "300*301*");

  // A file that names them all (written before roles were known, or a member made
  // admin since): the kick run asks the member list again and touches only members.
  auto kick = [](const Gbk& account) { return Call{"Api_Kick", {"10001", kGroup, account}}; };
  (void)write_inactive_file(t.files, inactive_file(), "100*101*10001*300*999*");
  t.host.calls.clear();
  say("一键踢出");
  EXPECT_EQ(
      t.host.calls,
      (std::vector<Call>{members_call(), answer("一键踢出中，请稍等"), kick("300"), kick("999"),
                         answer("一键踢出处理完毕\\n共处理[5]人\\n成功踢出[2]人")}));

  // The mentions name those the detection found, and as the kick run they ask the
  // roles again for a file that names more; with nobody left, nothing is sent.
  auto mention = [](const Gbk& codes) {
    return Call{"Api_SendMsg", {"10001", "2", "0", kGroup, kMaster, codes}};
  };
  say("检测7天未发言");
  t.host.calls.clear();
  say("艾特死人");
  EXPECT_EQ(t.host.calls, (std::vector<Call>{members_call(), mention("[@300][@301]")}));
  (void)write_inactive_file(t.files, inactive_file(), "100*101*10001*300*999*");
  t.host.calls.clear();
  say("艾特死人");
  EXPECT_EQ(t.host.calls, (std::vector<Call>{members_call(), mention("[@300][@999]")}));
  (void)write_inactive_file(t.files, inactive_file(), "100*10001*");
  t.host.calls.clear();
  t.pump.waits.clear();
  say("艾特死人");
  EXPECT_EQ(t.host.calls, std::vector<Call>{members_call()});
  EXPECT_TRUE(t.pump.waits.empty());
}

TEST_F(Admin, ARobotThatIsNoAdminKicksNobody) {
  struct Case {
    Gbk robot_role;  // the robot's record: "" none in the list, "-" no role in it
    bool kicks;
  };
  const Case kCases[] = {{"2", false}, {"1", true}, {"0", true}, {"", true}, {"-", true}};
  for (const auto& c : kCases) {
    std::vector<Record> records = {{0, "300", 0, "2"}};
    if (c.robot_role == "-")
      records.push_back({0, "10001", 0, ""});
    else if (!c.robot_role.empty())
      records.push_back({0, "10001", 0, c.robot_role});
    set_records(records);
    (void)write_inactive_file(t.files, inactive_file(), "300*");
    t.host.calls.clear();
    say("一键踢出");
    if (c.kicks) {
      EXPECT_EQ(t.host.calls.size(), 4u) << c.robot_role;
      EXPECT_EQ(t.host.calls.at(2), (Call{"Api_Kick", {"10001", kGroup, "300"}})) << c.robot_role;
      continue;
    }
    EXPECT_EQ(t.host.calls,
              (std::vector<Call>{
                  members_call(),
                  answer("机器人不是管理员！一键踢出失败\\nPs：请先将机器人设为群管理员")}))
        << c.robot_role;
    // Nothing was done: the detection stays for when the robot has the right.
    EXPECT_EQ(read_inactive_file(t.files, inactive_file()), "300*");
  }
}

TEST_F(Admin, WhitelistAddAndRemove) {
  struct Step {
    Gbk message, answer, value;
  };
  const Step kSteps[] = {
      {"加白名单", "请输入要加入白名单的成员QQ", ""},
      {"加白名单 [@12345678901]", "请输入正确的QQ号或艾特\\n加白名单+QQ\\n加白名单+@QQ", ""},
      {"加白名单[@122]", "已将成员[122]加入白名单\\n【查白名单】查看白名单成员", "122*"},
      {"加白名单 22", "已将成员[22]加入白名单\\n【查白名单】查看白名单成员", "122*22*"},
      {"加白名单　22", "该成员已经是白名单成员\\n【查白名单】查看白名单成员", "122*22*"},
      {"加白名单1", "已将成员[1]加入白名单\\n【查白名单】查看白名单成员", "122*22*1*"},
      {"去白名单22", "已将成员[22]移除白名单\\n【查白名单】查看白名单成员", "122*1*"},
      {"去白名单22", "该成员[22]不是白名单成员，无需去除\\n【查白名单】查看白名单成员", "122*1*"},
      {"去白名单", "请输入要去除白名单的成员QQ", "122*1*"},
      {"去白名单123456789012", "请输入正确的QQ号或艾特\\n去白名单+QQ\\n去白名单+@QQ", "122*1*"},
      {"去白名单[@1234567890]",
       "该成员[1234567890]不是白名单成员，无需去除\\n【查白名单】查看白名单成员", "122*1*"},
  };
  for (const auto& step : kSteps) {
    t.host.calls.clear();
    say(step.message);
    EXPECT_EQ(t.host.calls, std::vector<Call>{answer(step.answer)}) << step.message;
    EXPECT_EQ(read_whitelist(t.ctx, kGroup), step.value) << step.message;
  }
}

TEST_F(Admin, WhitelistListForAnyone) {
  say("查白名单", kMember);
  write_whitelist(t.ctx, kGroup, "111*222*333*444*");
  say("查白名单", kMember);
  write_whitelist(t.ctx, kGroup, "111*222*333*444*555*");
  say("查白名单", kMember, kGroup, 1);  // private messages reach it too
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{answer("本群暂未有白名单成员\\n【加白名单+QQ】添加白名单", kMember),
                               answer("本群白名单如下\\n111*222\r\n333*444\\n【加白名单+"
                                      "QQ】添加白名单\\n【去白名单+QQ】去除白名单",
                                      kMember),
                               answer("本群白名单如下\\n111*222\r\n333*444\r\n555*\\n【加白名单+"
                                      "QQ】添加白名单\\n【去白名单+QQ】"
                                      "去除白名单",
                                      kMember)}));
}

TEST_F(Admin, MentionInactiveSendsBatchesOf31WithAWaitAfterEach) {
  const std::vector<Gbk> all = accounts(65);
  std::vector<std::pair<int64_t, Gbk>> members;
  for (const Gbk& a : all) members.push_back({0, a});
  set_members(members);
  say("检测7天未发言");
  EXPECT_NE(t.host.calls.back().args[5].find("未发言人数：65"), Gbk::npos);

  t.host.calls.clear();
  say("艾特死人");
  auto send = [](const Gbk& text) {
    return Call{"Api_SendMsg", {"10001", "2", "0", kGroup, kMaster, text}};
  };
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{members_call(), send(mentions(all, 0, 31)),
                               send(mentions(all, 31, 31)), send(mentions(all, 62, 3))}));
  EXPECT_EQ(t.pump.waits, (std::vector<int>{1000, 1000, 1000}));
  // The file stays for later runs; the whitelist is not consulted.
  EXPECT_TRUE(std::filesystem::exists(inactive_file()));
}

TEST_F(Admin, MentionAllBatchBoundaries) {
  struct Case {
    int members;
    std::vector<size_t> batches;
  };
  const Case kCases[] = {{1, {1}}, {31, {31}}, {32, {31, 1}}, {62, {31, 31}}, {0, {}}};
  for (const auto& c : kCases) {
    const std::vector<Gbk> all = accounts(c.members);
    std::vector<std::pair<int64_t, Gbk>> members;
    for (const Gbk& a : all) members.push_back({0, a});
    set_members(members);
    write_whitelist(t.ctx, kGroup, all.empty() ? "" : all[0] + "*");
    t.host.calls.clear();
    t.pump.waits.clear();
    say("艾特全体");
    std::vector<Call> expected{members_call()};
    size_t from = 0;
    for (size_t n : c.batches) {
      expected.push_back(
          {"Api_SendMsg", {"10001", "2", "0", kGroup, kMaster, mentions(all, from, n)}});
      from += n;
    }
    EXPECT_EQ(t.host.calls, expected) << c.members;
    EXPECT_EQ(t.pump.waits, std::vector<int>(c.batches.size(), 1000)) << c.members;
  }
}

TEST_F(Admin, MentionInactiveWithoutDetection) {
  say("艾特死人");
  (void)write_inactive_file(t.files, inactive_file(), "");
  say("艾特死人");
  const Call missing = answer("你未检测死人，暂时无法艾特死人\\n发送【检测X天未发言】");
  EXPECT_EQ(t.host.calls, (std::vector<Call>{missing, missing}));
  EXPECT_TRUE(t.pump.waits.empty());
}

TEST_F(Admin, GroupsThatAreNoNumberTouchNoFile) {
  set_members({{0, "111"}});
  t.host.members["12a"] = t.host.members[kGroup];
  t.host.members["../x"] = t.host.members[kGroup];
  const Gbk kMessages[] = {"检测7天未发言", "一键踢出", "加白名单123",
                           "去白名单123",   "查白名单", "艾特死人"};
  for (const Gbk& source : {Gbk("12a"), Gbk("../x"), Gbk("")}) {
    for (const Gbk& message : kMessages) say(message, kMaster, source);
  }
  EXPECT_TRUE(t.host.calls.empty());
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(t.dir.path()))
    if (entry.path().filename() != "config.ini") files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{t.dir.data()});
  EXPECT_EQ(t.ini.sections(data_path(t.ctx, kConfigIni)), std::vector<Gbk>{"基本配置"});
}

}  // namespace
}  // namespace hs
