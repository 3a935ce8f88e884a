#include "grants/expiry_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "base/date_time.h"
#include "base/files.h"
#include "base/ini_file.h"
#include "fakes.h"
#include "frame/config.h"
#include "frame/seams.h"

namespace hs {
namespace {

using test::Call;

constexpr long kHour = 3600;

class SweepTest : public ::testing::Test {
 protected:
  SweepTest() {
    tc.ctx.robot = "10001";
    for (auto [key, value] : {std::pair{"授权到期前", "24"},
                              {"自动授权天数", "3"},
                              {"授权欲到期提示", "将于【到期时间】到期"},
                              {"授权到期提示", "已于【到期时间】到期,试用【自动授权天数】天"},
                              {"授权到期将", "自动退群"},
                              {"主人", "999"},
                              {"通知", "真"}})
      tc.set(kConfigIni, "授权配置", key, value);
    tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  }
  DateTime in_seconds(long s) { return from_serial(to_serial(tc.clock.t) + s / 86400.0); }
  void grant(const Gbk& group, long seconds_left) {
    tc.set(kGrantsIni, group, "授权到期", date_time_to_text(in_seconds(seconds_left)));
  }
  Call to_group(const Gbk& group, const Gbk& text) {
    return {"Api_SendMsg", {"10001", "2", "0", group, "10001", text}};
  }
  Call to_master(const Gbk& text) {
    return {"Api_SendMsg", {"10001", "1", "0", "999", "999", text}};
  }
  Gbk grants(const Gbk& group, const Gbk& key) { return read_ini(tc.ctx, kGrantsIni, group, key); }
  std::vector<Gbk> sections() { return tc.ini.sections(data_path(tc.ctx, kGrantsIni)); }
  test::TestContext tc;
};

TEST_F(SweepTest, ReminderWithinTheWholeHours) {
  struct Case {
    const char* hours;
    long seconds_left;
    bool reminded;
  };
  const Case kCases[] = {
      {"24", 24 * kHour + 59 * 60, true},  // 24 whole hours left
      {"24", 25 * kHour, false},
      {"24", 25 * kHour - 1, true},
      {"0", 59 * 60, true},  // the last hour
      {"0", kHour, false},
      {"", 30 * 60, true},       // empty reads as 0
      {"48", 24 * kHour, true},  // a one-day grant is reminded at once
      {"24", 2, true},           // two seconds left: still running
  };
  for (const Case& c : kCases) {
    tc.host.calls.clear();
    std::filesystem::remove(data_path(tc.ctx, kGrantsIni));
    tc.set(kConfigIni, "授权配置", "授权到期前", c.hours);
    grant("123", c.seconds_left);
    sweep_tick(tc.ctx);
    Gbk end = date_time_to_text(in_seconds(c.seconds_left));
    std::vector<Call> expected;
    if (c.reminded) expected.push_back(to_group("123", "将于" + end + "到期"));
    EXPECT_EQ(tc.host.calls, expected) << c.hours << " h, " << c.seconds_left << " s";
    EXPECT_EQ(grants("123", "发送记录"), c.reminded ? "1" : "") << c.seconds_left;
    EXPECT_EQ(grants("123", "授权到期"), end);
  }
}

TEST_F(SweepTest, RemindsOnceAndAgainOnlyAfterTheHourComes) {
  grant("123", 25 * kHour);
  sweep_tick(tc.ctx);
  EXPECT_TRUE(tc.host.calls.empty());
  tc.clock.t = in_seconds(kHour);
  sweep_tick(tc.ctx);
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.calls.size(), 1u);
  // A grant extended after its reminder is not reminded again.
  tc.set(kGrantsIni, "123", "授权到期", date_time_to_text(in_seconds(2 * kHour)));
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.calls.size(), 1u);
}

// Unmarked, a reminder would go out at every tick: it waits until its mark is saved.
TEST_F(SweepTest, AReminderIsSentOnlyOnceItsMarkIsSaved) {
  grant("123", 2 * kHour);
  tc.files.fail(data_path(tc.ctx, kGrantsIni), test::FakeFiles::Step::kWrite);
  sweep_tick(tc.ctx);
  sweep_tick(tc.ctx);
  EXPECT_TRUE(tc.host.calls.empty());
  EXPECT_EQ(tc.view.of("log").size(), 2u);
  tc.files.heal();
  sweep_tick(tc.ctx);
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.calls,
            (std::vector<Call>{
                to_group("123", "将于" + date_time_to_text(in_seconds(2 * kHour)) + "到期")}));
  EXPECT_EQ(grants("123", "发送记录"), "1");
}

TEST_F(SweepTest, EachGroupGetsItsOwnEndDate) {
  grant("100", 3 * kHour);
  grant("200", 5 * kHour);
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.calls,
            (std::vector<Call>{
                to_group("100", "将于" + date_time_to_text(in_seconds(3 * kHour)) + "到期"),
                to_group("200", "将于" + date_time_to_text(in_seconds(5 * kHour)) + "到期")}));
}

TEST_F(SweepTest, ExpiryLeavesTheGroupAfterItsNotice) {
  grant("123", 1);  // fewer than two seconds left
  tc.set(kGrantsIni, "123", "发送记录", "1");
  tc.set(kGrantsIni, "456", "斗图系统", "开始斗图");
  sweep_tick(tc.ctx);
  Gbk end = date_time_to_text(in_seconds(1));
  EXPECT_EQ(tc.host.calls, (std::vector<Call>{to_group("123", "已于" + end + "到期,试用3天"),
                                              {"Api_QuitGroup", {"10001", "123"}},
                                              to_master("群：123授权已到期\\n已自动退群")}));
  EXPECT_EQ(sections(), std::vector<Gbk>{"456"});
  EXPECT_EQ(grants("456", "斗图系统"), "开始斗图");
}

TEST_F(SweepTest, ExpiryWithoutLeavingSwitchesTheGroupOff) {
  for (const char* action : {"不处理群消息", ""}) {
    tc.host.calls.clear();
    tc.set(kConfigIni, "授权配置", "授权到期将", action);
    tc.set(kGrantsIni, "123", "授权到期", "2017年1月1日");
    tc.set(kGrantsIni, "123", "发送记录", "1");
    tc.set(kGrantsIni, "123", "斗图系统", "开始斗图");
    sweep_tick(tc.ctx);
    EXPECT_EQ(tc.host.calls, (std::vector<Call>{to_group("123", "已于2017年1月1日到期,试用3天"),
                                                to_master("群：123授权已到期\\n将不处理任何消息")}))
        << action;
    EXPECT_EQ(tc.ini.keys(data_path(tc.ctx, kGrantsIni), "123"), std::vector<Gbk>{"开关"});
    EXPECT_EQ(grants("123", "开关"), "关");
    // The record left behind holds no grant: the next tick does nothing.
    tc.host.calls.clear();
    sweep_tick(tc.ctx);
    EXPECT_TRUE(tc.host.calls.empty());
  }
}

TEST_F(SweepTest, MasterToldOnlyWhenAsked) {
  tc.set(kConfigIni, "授权配置", "通知", "假");
  grant("123", 0);
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.calls.size(), 2u);  // the notice and leaving
  EXPECT_TRUE(sections().empty());
}

TEST_F(SweepTest, TextThatIsNoDateExpiresAndUntouchableRecordsStay) {
  tc.set(kGrantsIni, "1", "授权到期", "明天");
  tc.set(kGrantsIni, "2", "开关", "开");                 // no grant
  tc.set(kGrantsIni, "x3", "授权到期", "2017年1月1日");  // no group number
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.calls, (std::vector<Call>{to_group("1", "已于100年1月1日到期,试用3天"),
                                              {"Api_QuitGroup", {"10001", "1"}},
                                              to_master("群：1授权已到期\\n已自动退群")}));
  EXPECT_EQ(sections(), (std::vector<Gbk>{"2", "x3"}));
}

TEST_F(SweepTest, EmptyTemplatesStillSend) {
  tc.set(kConfigIni, "授权配置", "授权欲到期提示", "");
  grant("5", kHour);
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.calls, std::vector<Call>{to_group("5", "")});
}

// A voice reply pumps the loop; the timer may fire a tick inside it.
class NestingVoice : public VoiceReply {
 public:
  std::vector<Gbk> spoken;
  void reply(Context& ctx, const Gbk&, int32_t, int32_t, const Gbk& group, const Gbk&,
             const Gbk& content) override {
    spoken.push_back(group + ":" + content);
    sweep_tick(ctx);
  }
};

TEST_F(SweepTest, TicksNeverNest) {
  NestingVoice voice;
  tc.ctx.voice = &voice;
  tc.set(kConfigIni, "基本配置", "回复方式", "语音回复");
  grant("7", 0);
  grant("8", kHour);
  sweep_tick(tc.ctx);
  EXPECT_EQ(voice.spoken,
            (std::vector<Gbk>{"7:已于" + date_time_to_text(tc.clock.t) + "到期,试用3天",
                              "8:将于" + date_time_to_text(in_seconds(kHour)) + "到期"}));
  EXPECT_EQ(tc.host.of("Api_QuitGroup").size(), 1u);
  // The guard is released after the tick: the next one runs.
  grant("9", 0);
  sweep_tick(tc.ctx);
  EXPECT_EQ(voice.spoken.size(), 3u);
}

// An event handled while a reply pumps the loop may extend a later group's grant.
class ExtendingVoice : public VoiceReply {
 public:
  std::function<void()> during;
  std::vector<Gbk> spoken;
  void reply(Context&, const Gbk&, int32_t, int32_t, const Gbk& group, const Gbk&,
             const Gbk&) override {
    spoken.push_back(group);
    if (during) std::exchange(during, nullptr)();
  }
};

TEST_F(SweepTest, AGrantExtendedDuringTheTickIsNotExpired) {
  ExtendingVoice voice;
  tc.ctx.voice = &voice;
  tc.set(kConfigIni, "基本配置", "回复方式", "语音回复");
  grant("7", 0);
  grant("8", 0);
  voice.during = [&] { grant("8", 30 * 24 * kHour); };
  sweep_tick(tc.ctx);
  EXPECT_EQ(voice.spoken, std::vector<Gbk>{"7"});
  EXPECT_EQ(sections(), std::vector<Gbk>{"8"});
  EXPECT_EQ(grants("8", "授权到期"), date_time_to_text(in_seconds(30 * 24 * kHour)));
}

// Every group due in a tick, reminders and expiries alike, is written in one replacement
// of the file, and each is told once; the next tick has nothing to do.
TEST_F(SweepTest, AllGroupsDueInATickAreWrittenInOneReplacement) {
  for (int i = 0; i < 30; ++i) grant(std::to_string(100 + i), 0);
  for (int i = 0; i < 5; ++i) grant(std::to_string(200 + i), kHour);
  grant("300", 30 * 24 * kHour);
  const int replaced = tc.files.count("replace");
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.files.count("replace"), replaced + 1);
  EXPECT_EQ(tc.host.of("Api_QuitGroup").size(), 30u);
  EXPECT_EQ(sections(), (std::vector<Gbk>{"200", "201", "202", "203", "204", "300"}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(grants(std::to_string(200 + i), "发送记录"), "1");
  const size_t calls = tc.host.calls.size();
  EXPECT_EQ(calls, 30u * 3 + 5);  // notice, leave, master for each expiry; one reminder each
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.calls.size(), calls);
  EXPECT_EQ(tc.files.count("replace"), replaced + 1);
}

// A change of the file by anyone is seen at the next tick: the schedule is made again.
TEST_F(SweepTest, AnEndChangedByHandIsSeenAtTheNextTick) {
  grant("7", 30 * 24 * kHour);
  sweep_tick(tc.ctx);
  EXPECT_TRUE(tc.host.calls.empty());
  PosixFiles disk;
  IniStore by_hand{disk};
  ASSERT_TRUE(by_hand.write(data_path(tc.ctx, kGrantsIni), "7", "授权到期",
                            date_time_to_text(in_seconds(0))));
  sweep_tick(tc.ctx);
  EXPECT_EQ(tc.host.of("Api_QuitGroup"), (std::vector<Call>{{"Api_QuitGroup", {"10001", "7"}}}));
}

// A file larger than one tick's scan is scanned over several ticks, none acting before
// the scan is whole; then the due group at its end is acted on.
TEST_F(SweepTest, ALargeFileIsScannedOverSeveralTicks) {
  std::string text;
  const size_t groups = 3000;
  const Gbk far = date_time_to_text(in_seconds(30 * 24 * kHour));
  for (size_t i = 0; i < groups; ++i)
    text += "[" + std::to_string(1000000 + i) + "]\r\n授权到期=" + far + "\r\n";
  text += "[9]\r\n授权到期=" + date_time_to_text(in_seconds(0)) + "\r\n";
  ASSERT_TRUE(tc.files.replace(data_path(tc.ctx, kGrantsIni), text));
  const SweepPace one_piece{[] { return true; }};  // every look at the budget finds it spent
  int ticks = 0;
  while (sweep_tick(tc.ctx, one_piece) && ++ticks < 100) EXPECT_TRUE(tc.host.calls.empty());
  EXPECT_EQ(ticks, 3);  // 1024 sections a piece
  EXPECT_EQ(tc.host.of("Api_QuitGroup"), (std::vector<Call>{{"Api_QuitGroup", {"10001", "9"}}}));
}

// 群授权.ini with 20,000 groups, every 500th expired, written in steps: one piece of work
// a step, so the file takes many ticks.
class LargeSweepTest : public SweepTest {
 protected:
  static constexpr int kGroups = 20000;
  static constexpr int kEvery = 500;
  LargeSweepTest() {
    far = date_time_to_text(in_seconds(30 * 24 * kHour));
    std::string text;
    for (int i = 0; i < kGroups; ++i) {
      const std::string entry = "[" + group(i) + "]\r\n开关=开\r\n授权到期=" +
                                (expired(i) ? Gbk("2017年1月1日") : far) + "\r\n";
      text += entry;
      if (!expired(i)) left += entry;
    }
    EXPECT_TRUE(tc.files.replace(file(), text));
    age();
  }
  static std::string group(int i) { return std::to_string(1000000 + i); }
  static bool expired(int i) { return i % kEvery == 7; }
  std::filesystem::path file() { return data_path(tc.ctx, kGrantsIni); }
  // As if the file had been written an hour ago (a recent change waits until it is older).
  void age() {
    std::filesystem::last_write_time(
        file(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  std::string on_disk() {
    std::string text;
    PosixFiles disk;
    EXPECT_TRUE(disk.read(file(), text));
    return text;
  }
  std::vector<Call> quits_expected(const std::set<int>& kept = {}) {
    std::vector<Call> quits;
    for (int i = 0; i < kGroups; ++i)
      if (expired(i) && !kept.count(i)) quits.push_back({"Api_QuitGroup", {"10001", group(i)}});
    return quits;
  }
  // Ticks while the sweep has work under way (`each` after every tick); the ticks taken.
  // Bounded: the rename waits for the new content's time stamp to age (100 ms).
  int run(const std::function<void()>& each = nullptr) {
    int ticks = 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sweep_tick(tc.ctx, pace) && std::chrono::steady_clock::now() < bound) {
      ++ticks;
      if (each) each();
    }
    return ticks;
  }
  // Ticks until the staged write is under way and has made `pieces` steps.
  void until_writing(int pieces) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!tc.ini.staged() && std::chrono::steady_clock::now() < bound) {
      ASSERT_TRUE(sweep_tick(tc.ctx, pace));
    }
    for (int i = 0; i < pieces; ++i) ASSERT_TRUE(sweep_tick(tc.ctx, pace));
    ASSERT_TRUE(tc.ini.staged());
    ASSERT_TRUE(tc.host.calls.empty());
  }
  std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path()))
      if (e.path().filename().string().starts_with("." + file().filename().string()))
        found.push_back(e.path().filename().string());
    return found;
  }
  Gbk far;
  std::string left;  // the file without the expired groups
  SweepPace pace{[] { return true; }, 1};
};

// The work is spread over many ticks; the file is replaced once, holding every expiry,
// before the first group is told; each group is told once; the new parse is kept.
TEST_F(LargeSweepTest, AFileWrittenInStepsIsSavedBeforeAWordIsSent) {
  const std::string before = on_disk();
  const int replaced = tc.files.count("replace");
  size_t told_at_change = 0;
  bool changed = false;
  const int ticks = run([&] {
    if (!changed && on_disk() != before) {
      changed = true;
      told_at_change = tc.host.calls.size();
      EXPECT_EQ(on_disk(), left);
    }
    if (!changed) {
      EXPECT_TRUE(tc.host.calls.empty());
    }
  });
  EXPECT_GT(ticks, 30);
  EXPECT_TRUE(changed);
  EXPECT_EQ(told_at_change, 0u);
  EXPECT_EQ(on_disk(), left);
  EXPECT_EQ(tc.files.count("replace"), replaced + 1);
  EXPECT_EQ(tc.host.of("Api_QuitGroup"), quits_expected());
  EXPECT_EQ(tc.host.calls.size(), 3 * quits_expected().size());
  EXPECT_EQ(tc.ini.parse_count(), 1u);  // the load in steps; the write kept its own parse
  EXPECT_EQ(tc.ini.section_count(file()), static_cast<size_t>(kGroups - kGroups / kEvery));
  EXPECT_EQ(grants(group(8), "授权到期"), far);
  EXPECT_TRUE(temporaries().empty());
  // Nothing is left to do.
  tc.host.calls.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(tc.host.calls.empty());
}

// A grant made by an event between two steps (one renewing an expired group, one new)
// drops the write under way; it is made again over the file with the grants.
TEST_F(LargeSweepTest, AGrantBetweenTwoStepsIsKept) {
  until_writing(3);
  tc.set(kGrantsIni, group(7), "授权到期", far);
  tc.set(kGrantsIni, "777", "授权到期", far);
  run();
  EXPECT_EQ(tc.host.of("Api_QuitGroup"), quits_expected({7}));
  EXPECT_EQ(grants(group(7), "授权到期"), far);
  EXPECT_EQ(grants("777", "授权到期"), far);
  const std::string text = on_disk();
  EXPECT_NE(text.find("[" + group(7) + "]"), std::string::npos);
  EXPECT_EQ(text.find("[" + group(507) + "]"), std::string::npos);
  EXPECT_EQ(tc.ini.section_count(file()), static_cast<size_t>(kGroups - kGroups / kEvery + 2));
  EXPECT_TRUE(temporaries().empty());
}

// An edit by hand between two steps (another program rewrites the file) is kept the same way.
TEST_F(LargeSweepTest, AHandEditBetweenTwoStepsIsKept) {
  until_writing(3);
  std::string text = on_disk();
  const std::string renewed = "[" + group(507) + "]\r\n开关=开\r\n授权到期=2017年1月1日\r\n";
  const size_t at = text.find(renewed);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, renewed.size(), "[" + group(507) + "]\r\n开关=开\r\n授权到期=" + far + "\r\n");
  text += "[888]\r\n授权到期=" + far + "\r\n";
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  age();
  run();
  EXPECT_EQ(tc.host.of("Api_QuitGroup"), quits_expected({507}));
  EXPECT_EQ(grants(group(507), "授权到期"), far);
  EXPECT_EQ(grants("888", "授权到期"), far);
  EXPECT_EQ(on_disk().find("[" + group(7) + "]"), std::string::npos);
  EXPECT_TRUE(temporaries().empty());
}

// A staged write that cannot be saved says so once, tells nobody and leaves the file.
TEST_F(LargeSweepTest, AFailedWriteInStepsTellsNobody) {
  const std::string before = on_disk();
  tc.files.fail(file(), test::FakeFiles::Step::kRename);
  run();
  EXPECT_TRUE(tc.host.calls.empty());
  EXPECT_EQ(on_disk(), before);
  EXPECT_EQ(tc.view.of("log").size(), 1u);
  EXPECT_TRUE(temporaries().empty());
  tc.files.heal();
  run();
  EXPECT_EQ(tc.host.of("Api_QuitGroup"), quits_expected());
}

TEST_F(SweepTest, MissingGrantFileDoesNothing) {
  std::filesystem::remove(data_path(tc.ctx, kGrantsIni));
  sweep_tick(tc.ctx);
  EXPECT_TRUE(tc.host.calls.empty());
}

}  // namespace
}  // namespace hs
