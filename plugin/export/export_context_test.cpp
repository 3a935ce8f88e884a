// The production seams: the logging view, processes, the pump and the random source.
#include "export/export_context.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "fakes.h"

namespace hs {
namespace {

using test::Call;

std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(LogView, WritesEveryRowAsOneUtf8JsonLineAndForwardsToTheWindow) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  LogView view(f);
  test::FakeView window;
  EXPECT_FALSE(view.window_exists());
  view.add_log_row("9:5:7", "提示", "服务器", "连接成功");
  view.set_announcement("公告");  // no window: shown nowhere
  view.attach_window_view(&window);
  EXPECT_TRUE(view.window_exists());
  view.add_log_row("10:0:1", "输出", "a\"b", "line\\nnext");
  view.set_announcement("公告");
  view.attach_window_view(nullptr);
  view.add_log_row("10:0:2", "Test", "", "\xFF");  // not GBK: replaced, never lost

  const std::string expected = reinterpret_cast<const char*>(
      u8"{\"log\":[\"9:5:7\",\"提示\",\"服务器\",\"连接成功\"]}\n"
      u8"{\"log\":[\"10:0:1\",\"输出\",\"a\\\"b\",\"line\\\\nnext\"]}\n");
  const std::string all = read_all(f);
  ASSERT_EQ(all.substr(0, expected.size()), expected);
  auto last = nlohmann::json::parse(all.substr(expected.size()));
  EXPECT_EQ(last["log"][0], "10:0:2");
  EXPECT_EQ(last["log"].size(), 4u);
  EXPECT_EQ(window.calls, (std::vector<Call>{{"log", {"10:0:1", "输出", "a\"b", "line\\nnext"}},
                                             {"announcement", {"公告"}}}));
  std::fclose(f);
}

TEST(SpawnProcess, StartsWithoutShellAndWaitsForTheStatus) {
  SpawnProcess process;
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool wait;
    int result;
  };
  const Case kCases[] = {
      {"/bin/sh", {"-c", "exit 3"}, true, 3},
      {"true", {}, true, 0},
      {"/bin/sh", {"-c", "exit 0"}, false, 0},
      {"/nonexistent/program", {}, true, -1},
      // An argument is one word, never a command: "; exit 5" does not run.
      {"/bin/echo", {"; exit 5"}, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(process.start(c.program, c.args, c.wait), c.result);
  }
}

TEST(QtPump, WaitKeepsTheLoopRunning) {
  int argc = 1;
  char name[] = "export_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QtPump pump;
  bool fired = false;
  QTimer::singleShot(5, [&] { fired = true; });
  pump.wait_ms(20);
  EXPECT_TRUE(fired);
  bool posted = false;
  QTimer::singleShot(0, [&] { posted = true; });
  pump.process_pending();
  EXPECT_TRUE(posted);
}

TEST(StdRandom, StaysInRange) {
  StdRandom random;
  EXPECT_EQ(random.below(0), 0u);
  EXPECT_EQ(random.below(1), 0u);
  std::vector<int> seen(6, 0);
  for (int i = 0; i < 600; ++i) {
    uint32_t v = random.below(6);
    ASSERT_LT(v, 6u);
    ++seen[v];
    double u = random.unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  for (int count : seen) EXPECT_GT(count, 0);  // 600 draws miss a value with odds below 1e-40
}

TEST(ProductionContext, WiresEverySeamOverTheRunDirectory) {
  test::TempRunDir dir;
  ProductionContext production(dir.path());
  Context& ctx = production.context();
  EXPECT_EQ(ctx.run_dir, dir.path());
  EXPECT_NE(ctx.host, nullptr);
  EXPECT_NE(ctx.clock, nullptr);
  EXPECT_NE(ctx.pump, nullptr);
  EXPECT_NE(ctx.random, nullptr);
  EXPECT_NE(ctx.view, nullptr);
  EXPECT_NE(ctx.process, nullptr);
  EXPECT_NE(ctx.ini, nullptr);
  EXPECT_NE(ctx.lookups, nullptr);
  EXPECT_NE(ctx.http_request, nullptr);
  EXPECT_NE(ctx.speech, nullptr);
  EXPECT_NE(ctx.voice, nullptr);
  EXPECT_EQ(ctx.link, nullptr);  // the control window sets it
  EXPECT_FALSE(ctx.connected);
  EXPECT_EQ(own_run_dir(),
            std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).parent_path());
}

}  // namespace
}  // namespace hs
