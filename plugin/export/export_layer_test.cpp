// The export layer over fakes: version gate and start-up, event copies, retained
// results, the byte block, and the error handler around every export.
#include "export/export_layer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>

#include "export/host_binding.h"
#include "fakes.h"

namespace hs {
namespace {

using test::Call;
using test::TestContext;

struct Recorder {
  std::vector<Event> events;
  int windows = 0;
  std::vector<Gbk> spoken, transcoded;
  std::vector<uint8_t> silk;
  int32_t route_result = 7;

  ExportHooks hooks() {
    ExportHooks h;
    h.route = [this](Context&, const Event& ev) {
      events.push_back(ev);
      return route_result;
    };
    h.open_window = [this](Context&) { ++windows; };
    h.synthesize = [this](Context&, const Gbk& text) {
      spoken.push_back(text);
      return "/幻枢/Runtime/" + text + ".pcm";
    };
    h.to_silk = [this](Context&, const Gbk& path) {
      transcoded.push_back(path);
      return silk;
    };
    return h;
  }
};

class ExportsTest : public ::testing::Test {
 protected:
  TestContext t;
  Recorder rec;
  Exports exports{t.ctx, rec.hooks()};
};

TEST_F(ExportsTest, VersionGateRefusesUpToTheGateAndStartsAboveIt) {
  struct Case {
    int32_t version;
    Gbk result;
    bool started;
  };
  const Case kCases[] = {
      {1447304062, "该插件无法在当前框架版本中运行", false},
      {INT32_MIN, "该插件无法在当前框架版本中运行", false},
      {1447304063, "Talvex幻枢[HuanShu] - MyPCQQ版 Ver1.0.5 - Test2.0.1.1", true},
      {INT32_MAX, "Talvex幻枢[HuanShu] - MyPCQQ版 Ver1.0.5 - Test2.0.1.1", true},
  };
  t.set("/幻枢/config.ini", "杂项", "自启", "1");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    std::filesystem::remove_all(t.dir.data());
    t.host.calls.clear();
    rec.windows = 0;
    t.host.version = c.version;
    EXPECT_EQ(Gbk(exports.info()), c.result);
    EXPECT_EQ(t.host.calls, (std::vector<Call>{{"Api_GetVersion", {}}}));
    EXPECT_EQ(std::filesystem::is_directory(t.dir.data()), c.started);
    EXPECT_EQ(rec.windows, 0);  // the settings went with the directory
  }
}

TEST_F(ExportsTest, AutoStartOpensTheWindowOnlyForExactlyOne) {
  struct Case {
    Gbk value;
    int windows;
  };
  const Case kCases[] = {{"1", 1}, {"0", 0}, {"", 0}, {"11", 0}, {"真", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    rec.windows = 0;
    t.set("/幻枢/config.ini", "杂项", "自启", c.value);
    exports.info();
    EXPECT_EQ(rec.windows, c.windows);
  }
  t.host.version = 1447304062;
  t.set("/幻枢/config.ini", "杂项", "自启", "1");
  rec.windows = 0;
  exports.info();
  EXPECT_EQ(rec.windows, 0);
}

TEST_F(ExportsTest, SetOpensTheWindowAndEndReturnsZero) {
  exports.set();
  exports.set();
  EXPECT_EQ(rec.windows, 2);
  EXPECT_EQ(exports.end(), 0);
  // end releases nothing: events still reach the router.
  EXPECT_EQ(exports.event_fun("1", 2, 0, "2", "3", "", "m", "", 0), 7);
  EXPECT_TRUE(t.host.calls.empty());
}

TEST_F(ExportsTest, EventCopiesEveryArgumentInOrderAndNullReadsAsEmpty) {
  EXPECT_EQ(exports.event_fun("10001", 2, 3, "123456", "654321", "777", "签到", "x", 9), 7);
  EXPECT_EQ(exports.event_fun(nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 7);
  ASSERT_EQ(rec.events.size(), 2u);
  const Event& e = rec.events[0];
  EXPECT_EQ(std::vector<Gbk>({e.robot, e.source, e.actor, e.target, e.message, e.extra}),
            std::vector<Gbk>({"10001", "123456", "654321", "777", "签到", "x"}));
  EXPECT_EQ(std::vector<int32_t>({e.type, e.subtype, e.reserved}), std::vector<int32_t>({2, 3, 9}));
  const Event& n = rec.events[1];
  EXPECT_EQ(std::vector<Gbk>({n.robot, n.source, n.actor, n.target, n.message, n.extra}),
            std::vector<Gbk>(6, ""));
  EXPECT_EQ(std::vector<int32_t>({n.type, n.subtype, n.reserved}),
            std::vector<int32_t>({1, 0, -1}));
}

TEST_F(ExportsTest, RetainedResultsStayValidUntilTheNextCallOfTheSameExport) {
  const char* descriptor = exports.info();
  const char* pcm = exports.synthesize("你好");
  rec.silk = {1, 2, 3};
  const uint8_t* silk = exports.to_silk("a.pcm");
  // Calls of the other exports leave each result as it was.
  exports.event_fun("1", 2, 0, "2", "3", "", "m", "", 0);
  exports.set();
  EXPECT_EQ(Gbk(descriptor), "Talvex幻枢[HuanShu] - MyPCQQ版 Ver1.0.5 - Test2.0.1.1");
  EXPECT_EQ(Gbk(pcm), "/幻枢/Runtime/你好.pcm");
  EXPECT_EQ(std::vector<uint8_t>(silk, silk + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(rec.spoken, std::vector<Gbk>{"你好"});
  EXPECT_EQ(rec.transcoded, std::vector<Gbk>{"a.pcm"});
  // The next call replaces the result.
  EXPECT_EQ(Gbk(exports.synthesize(nullptr)), "/幻枢/Runtime/.pcm");
  EXPECT_EQ(rec.spoken.back(), "");
}

TEST_F(ExportsTest, SilkResultIsAByteBlockOrNull) {
  rec.silk = {0x02, 0x23, 0x21, 0x53, 0x49, 0x4C, 0x4B};
  const uint8_t* p = exports.to_silk("v.pcm");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(
      std::vector<uint8_t>(p - 8, p + 7),
      (std::vector<uint8_t>{1, 0, 0, 0, 7, 0, 0, 0, 0x02, 0x23, 0x21, 0x53, 0x49, 0x4C, 0x4B}));
  rec.silk.assign(300, 0xAB);
  p = exports.to_silk("big.pcm");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(p - 8, p), (std::vector<uint8_t>{1, 0, 0, 0, 0x2C, 0x01, 0, 0}));
  rec.silk.clear();
  EXPECT_EQ(exports.to_silk("empty.pcm"), nullptr);
  EXPECT_EQ(exports.to_silk(nullptr), nullptr);
}

TEST_F(ExportsTest, UnwiredHooksGiveTheNeutralResults) {
  Exports bare(t.ctx, ExportHooks{});
  EXPECT_EQ(bare.event_fun("1", 2, 0, "2", "3", "", "m", "", 0), 1);
  EXPECT_EQ(Gbk(bare.synthesize("x")), "");
  EXPECT_EQ(bare.to_silk("x.pcm"), nullptr);
  bare.set();
  bare.about();
  EXPECT_TRUE(t.host.calls.empty());
}

TEST_F(ExportsTest, ErrorsAreReportedThroughTheHostAndGiveTheNeutralResult) {
  struct Case {
    std::function<void()> raise;
    Gbk line;
  };
  const Case kCases[] = {
      {[] { throw std::runtime_error("boom"); }, "插件引起了一个运行时类型异常.异常信息:boom"},
      {[] { throw BindError("在Message.DLL中找不到函数Api_Kick"); },
       "插件引起了一个函数绑定类型异常.异常信息:在Message.DLL中找不到函数Api_Kick"},
      {[] { throw std::out_of_range("pos"); }, "插件引起了一个越界类型异常.异常信息:pos"},
      {[] { throw std::invalid_argument("arg"); }, "插件引起了一个参数类型异常.异常信息:arg"},
      {[] { throw std::bad_alloc(); }, "插件引起了一个内存不足类型异常.异常信息:std::bad_alloc"},
      {[] { throw 42; }, "插件引起了一个未知类型异常.异常信息:未知错误"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    ExportHooks hooks;
    hooks.route = [&](Context&, const Event&) -> int32_t {
      c.raise();
      return 5;
    };
    hooks.synthesize = [&](Context&, const Gbk&) -> Gbk {
      c.raise();
      return "x";
    };
    hooks.to_silk = [&](Context&, const Gbk&) -> std::vector<uint8_t> {
      c.raise();
      return {1};
    };
    hooks.open_window = [&](Context&) { c.raise(); };
    hooks.about_box = [&](Context&) { c.raise(); };
    Exports failing(t.ctx, hooks);
    t.host.calls.clear();
    EXPECT_EQ(failing.event_fun("1", 2, 0, "2", "3", "", "m", "", 0), 0);
    EXPECT_EQ(Gbk(failing.synthesize("x")), "");
    EXPECT_EQ(failing.to_silk("x"), nullptr);
    failing.set();
    failing.about();
    t.set("/幻枢/config.ini", "杂项", "自启", "1");
    EXPECT_EQ(Gbk(failing.info()), "");
    EXPECT_EQ(t.host.of("Api_OutPut"), std::vector<Call>(6, Call{"Api_OutPut", {c.line}}));
  }
}

// A host whose library cannot be bound at all.
class UnboundHost : public test::FakeHost {
 public:
  int32_t get_version() override { throw BindError("无法加载Message.DLL"); }
  void output(const Gbk&) override { throw BindError("无法加载Message.DLL"); }
};

TEST(ExportsUnbound, VersionThatCannotBeReadRefusesNothingAndStartsNothing) {
  UnboundHost host;
  TestContext t{{.host = &host}};
  Recorder rec;
  t.set("/幻枢/config.ini", "杂项", "自启", "1");
  std::filesystem::remove_all(t.dir.data());
  Exports exports(t.ctx, rec.hooks());
  testing::internal::CaptureStderr();
  EXPECT_EQ(Gbk(exports.info()), "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rec.windows, 0);
  EXPECT_FALSE(std::filesystem::exists(t.dir.data()));
  // The report goes to standard error, as UTF-8 JSON.
  EXPECT_NE(err.find(reinterpret_cast<const char*>(
                u8"{\"report\":\"插件引起了一个函数绑定类型异常.异常信息:无法加载Message.DLL\"}")),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace hs
