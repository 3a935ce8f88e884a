// Commands that change a setting, each run through the router on a healthy disk and
// with its file refused (a full disk, a failed flush, a refused rename): refused, the
// command answers the failure text instead of its confirmation, a log row names the
// file and the error, and the file stays byte for byte as it was.
#include <gtest/gtest.h>

#include "base/codepage.h"
#include "commands/router.h"
#include "fakes.h"
#include "frame/config.h"

namespace hs {
namespace {

using test::Call;
using test::FakeFiles;

constexpr const char* kGroup = "5000";
constexpr const char* kMaster = "111";
constexpr const char* kGrantMaster = "999";

Call to_group(const Gbk& text) {
  return {"Api_SendMsg", {"10001", "2", "0", kGroup, kMaster, text}};
}
Call privately(const Gbk& text) {
  return {"Api_SendMsg", {"10001", "1", "0", kGroup, kGrantMaster, text}};
}

struct Case {
  const char* message;
  int32_t type;              // 2 group message, 1 private
  const char* file;          // the data file the command writes (relative, GBK)
  std::vector<Call> done;    // the text answers on a healthy disk (none: one card)
  std::vector<Call> failed;  // the answers when the write is refused
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"幻枢插件关", 2, kGrantsIni, {to_group("幻枢插件已经关闭")}, {to_group(kSaveFailed)}},
      {"切换卡片",
       2,
       kConfigIni,
       {},
       {to_group(kSaveFailed)}},  // confirmed in the new form: a card
      {"切换搜狗搜图",
       2,
       kConfigIni,
       {to_group("主人！搜图已切换为搜狗搜图")},
       {to_group(kSaveFailed)}},
      {"切换网易点歌",
       2,
       kConfigIni,
       {to_group("主人！点歌已切换为网易云")},
       {to_group(kSaveFailed)}},
      {"加白名单123456",
       2,
       kConfigIni,
       {to_group("已将成员[123456]加入白名单\\n【查白名单】查看白名单成员")},
       {to_group(kSaveFailed)}},
      {"去白名单222",
       2,
       kConfigIni,
       {to_group("已将成员[222]移除白名单\\n【查白名单】查看白名单成员")},
       {to_group(kSaveFailed)}},
      {"收集图片",
       2,
       kConfigIni,
       {to_group("尊敬的主人，已开启收集图片")},
       {to_group(kSaveFailed)}},
      {"清空图库", 2, kMemeIni, {to_group("尊敬的主人，已清空斗图库")}, {to_group(kSaveFailed)}},
      {"开始斗图", 2, kGrantsIni, {to_group("尊敬的主人，已开启斗图")}, {to_group(kSaveFailed)}},
      {"检测7天未发言",
       2,
       "/幻枢/5000死人检测.ini",
       {to_group("死人检测中，请稍等"),
        to_group("7天未发言检测完毕\\n未发言人数：0\\n如需踢出发送【一键踢出】\\n如需艾特发送【艾特"
                 "死人】\\nPs：使用该功能需要主人权限")},
       {to_group("死人检测中，请稍等"), to_group(kSaveFailed)}},
      {"授权5000*30",
       1,
       kGrantsIni,
       {privately("已为群[5000]授权30天\\n到期时间：2030年1月31日")},
       {privately(kSaveFailed)}},
  };
  return kCases;
}

struct Fault {
  FakeFiles::Step step;
  int code;
  const char* error;  // the step and errno text the log row tells
};
constexpr Fault kFaults[] = {
    {FakeFiles::Step::kWrite, ENOSPC, "write %s: No space left on device"},
    {FakeFiles::Step::kFsync, EIO, "fsync %s: Input/output error"},
    {FakeFiles::Step::kRename, EACCES, "rename %s: Permission denied"},
};

// A group the master may change: granted until 2030, one whitelisted member, one meme.
struct Setting {
  test::TestContext tc;
  Setting() {
    tc.set(kConfigIni, "基本配置", "机器人QQ", "10001");
    tc.set(kConfigIni, "基本配置", "主人QQ", kMaster);
    tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    tc.set(kConfigIni, kGroup, "白名单", "222*");
    tc.set(kConfigIni, "授权配置", "主人", kGrantMaster);
    tc.set(kGrantsIni, kGroup, "开关", "开");
    tc.set(kGrantsIni, kGroup, "授权到期", "2030年1月1日");
    tc.set(kMemeIni, "1", "图片", "{A}.jpg");
    tc.host.members[kGroup] = "";
    tc.ctx.connected = true;
  }
  void run(const Case& c) {
    Event ev;
    ev.type = c.type;
    ev.source = kGroup;
    ev.actor = c.type == 1 ? kGrantMaster : kMaster;
    ev.message = c.message;
    route_event(tc.ctx, ev);
  }
  std::string bytes(GbkView relative) {
    std::string out;
    if (!tc.files.read(data_path(tc.ctx, relative), out)) return "(missing)";
    return out;
  }
};

TEST(WriteFailure, ACommandWhoseChangeIsSavedConfirmsIt) {
  for (const Case& c : cases()) {
    Setting s;
    const std::string before = s.bytes(c.file);
    s.run(c);
    EXPECT_EQ(s.tc.host.of("Api_SendMsg"), c.done) << c.message;
    EXPECT_EQ(s.tc.host.of("Api_SendObjectMsg").size(), c.done.empty() ? 1u : 0u) << c.message;
    EXPECT_NE(s.bytes(c.file), before) << c.message;
    EXPECT_TRUE(s.tc.view.of("log").empty()) << c.message;
  }
}

TEST(WriteFailure, ACommandWhoseChangeIsRefusedAnswersTheFailureAndLeavesTheFile) {
  for (const Fault& f : kFaults) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.message) + " / " + f.error);
      Setting s;
      const std::filesystem::path file = data_path(s.tc.ctx, c.file);
      const std::string before = s.bytes(c.file);
      s.tc.files.fail(file, f.step, f.code);
      s.run(c);
      EXPECT_EQ(s.tc.host.of("Api_SendMsg"), c.failed);
      EXPECT_EQ(s.bytes(c.file), before);
      char error[512];
      std::snprintf(error, sizeof error, f.error, file.c_str());
      EXPECT_EQ(s.tc.view.of("log"),
                (std::vector<Call>{
                    {"log", {"14:7:9", "提示", "本机", "保存失败 " + utf8_to_gbk(error)}}}));
    }
  }
}

// A full disk refuses every file: the first refused write ends the command.
TEST(WriteFailure, AFullDiskRefusesEveryCommandWithOneLogRow) {
  for (const Case& c : cases()) {
    Setting s;
    s.tc.files.fail_all(FakeFiles::Step::kWrite);
    s.run(c);
    EXPECT_EQ(s.tc.host.of("Api_SendMsg"), c.failed) << c.message;
    EXPECT_EQ(s.tc.view.of("log").size(), 1u) << c.message;
  }
}

}  // namespace
}  // namespace hs
