// A burst of 64 game commands through the real link, enciphered, each answered: from a
// plug-in's socket straight to the game service, and from 64 chat events of the real host
// through the plug-in's link, in script mode (Core.exe --script) and in OneBot mode
// (Core.exe --onebot, the events pushed by a fake OneBot v11 implementation on loopback,
// the answers its send_group_msg actions). Wall time from the burst's first byte to its
// 64th answer. The service is the built game-service with a fresh SQLite game.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/std_random.h"
#include "fakes.h"
#include "game_service_process.h"
#include "link/cipher.h"
#include "link_client.h"
#include "onebot_fake.h"
#include "script_host.h"

namespace {

using namespace hs;
using Clock = std::chrono::steady_clock;
constexpr int kBurst = 64;
constexpr int kBoundMs = 10000;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void BM_Burst64Service(benchmark::State& state) {
  test::TempRunDir dir;
  test::GameServiceProcess service(dir.path() / "game.db");
  test::LinkClient client(service.port());
  if (!client.send(kLinkHello)) state.SkipWithError("no link");
  StdRandom random;
  for (auto _ : state) {
    std::string burst;
    for (int i = 0; i < kBurst; ++i)
      burst +=
          link_encipher("查询|" + std::to_string(10001 + i) + "|20002", "HuanShuLinkKey16", random);
    const auto start = Clock::now();
    client.send_raw(burst);
    for (int i = 0; i < kBurst; ++i)
      if (!client.receive(kBoundMs)) {
        state.SkipWithError("an answer did not come");
        return;
      }
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_Burst64Service)->UseManualTime()->Unit(benchmark::kMillisecond);

// The burst's 64 chat events reach the host in one write, as a busy group's messages
// arrive; the host handles the link's data between lines as it comes, so no wait line
// is sent: the benchmark only reads the output until the 64th answer.
void BM_Burst64Host(benchmark::State& state) {
  test::TempRunDir dir;
  test::GameServiceProcess service(dir.path() / "game.db");
  test::ScriptHost host;
  if (!test::start_linked_to_service(host, service.port())) {
    state.SkipWithError("the host did not link to the service");
    return;
  }
  const std::string query = test::utf8(u8"查询");
  std::string burst;
  for (int i = 0; i < kBurst; ++i)
    burst += test::Json{{"event",
                         {{"robot", "10000"},
                          {"type", 2},
                          {"source", "999"},
                          {"actor", std::to_string(10001 + i)},
                          {"message", query}}}}
                 .dump() +
             (i + 1 < kBurst ? "\n" : "");
  double events = 0;  // seconds until the host had taken the 64 events
  for (auto _ : state) {
    const auto start = Clock::now();
    host.send_raw(burst);
    int answers = 0, results = 0;
    while (answers < kBurst) {
      auto line = host.next(std::chrono::milliseconds(kBoundMs));
      if (!line) {
        state.SkipWithError("the answers did not come");
        return;
      }
      answers += line->value("api", "") == "Api_SendMsg";
      if (line->contains("result") && ++results == kBurst) events += seconds_since(start);
    }
    state.SetIterationTime(seconds_since(start));
  }
  state.counters["events_ms"] = benchmark::Counter(1000 * events / state.iterations());
}
BENCHMARK(BM_Burst64Host)->UseManualTime()->Unit(benchmark::kMillisecond);

// The production picture: the implementation pushes 64 group messages at once on its
// WebSocket, and the host answers each with a send_group_msg action.
void BM_Burst64OneBot(benchmark::State& state) {
  namespace ob = test::onebot;
  int answers = 0;  // declared before the fake: its actions may come until it is gone
  QEventLoop* waiting = nullptr;
  ob::FakeOneBot bot;
  ob::CoreProcess core;
  ob::GameService game{core.run_dir()};
  if (game.port() == 0) {
    state.SkipWithError("no game service");
    return;
  }
  core.write_file(u8"幻枢/config.ini",
                  "[基本配置]\r\n机器人QQ=10000\r\n回复方式=文本回复\r\n[服务]\r\n端口=" +
                      std::to_string(game.port()) + "\r\n");
  core.write_file(u8"幻枢/群授权.ini", "[20002]\r\n开关=开\r\n");
  core.start({"--onebot", bot.url()});
  if (!ob::pump_until([&] { return bot.count("get_login_info") >= 1; }) ||
      !core.wait_line(test::utf8(u8"连接服务器成功"))) {
    state.SkipWithError("the host did not come up");
    return;
  }
  bot.on_action = [&](const ob::Json& action) {
    if (action.value("action", "") == "send_group_msg" && ++answers == kBurst && waiting)
      waiting->quit();
  };
  const ob::Json query = ob::Json::array({ob::text_seg(test::utf8(u8"查询"))});
  for (auto _ : state) {
    bot.clear();
    answers = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) bot.push(ob::group_message(query, 10001 + i));
    QEventLoop loop;
    waiting = &loop;
    QTimer::singleShot(kBoundMs, &loop, &QEventLoop::quit);
    if (answers < kBurst) loop.exec();
    waiting = nullptr;
    if (answers < kBurst) {
      state.SkipWithError("the answers did not come");
      return;
    }
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_Burst64OneBot)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
