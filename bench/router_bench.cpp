// The per-event path and the expiry sweep against the number of granted groups:
// routing one ordinary group message (no command matches) through the gate and the
// whole command block, outside and inside an event, and one sweep tick over every
// granted group (none due).
#include <fcntl.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/router.h"
#include "deployment_files.h"
#include "fakes.h"
#include "frame/config.h"
#include "grants/expiry_sweep.h"

namespace {

namespace fs = std::filesystem;

using hs::bench::age;
using hs::bench::group_number;

// A run directory whose 群授权.ini grants `groups` groups for a month and whose
// config.ini holds the basic settings and `whitelists` group whitelists.
struct Deployment {
  hs::test::TestContext tc;
  Deployment(int groups, int whitelists) {
    const fs::path grants = hs::data_path(tc.ctx, hs::kGrantsIni);
    std::ofstream g(grants, std::ios::binary);
    for (int i = 0; i < groups; ++i)
      g << "[" << group_number(i) << "]\r\n开关=开\r\n授权到期=2018年4月5日14时7分9秒\r\n";
    g.close();

    const fs::path config = hs::data_path(tc.ctx, hs::kConfigIni);
    std::ofstream c(config, std::ios::binary);
    c << "[基本配置]\r\n机器人QQ=10001\r\n主人QQ=111|222\r\n回复方式=文本回复\r\n"
      << "[授权配置]\r\n主人=999\r\n被邀请进群=同意\r\n自动授权天数=3\r\n免费授权次数=1\r\n通知="
         "真\r\n"
      << "授权到期前=24\r\n授权到期将=自动退群\r\n授权欲到期提示=将于【到期时间】到期\r\n"
      << "授权到期提示=已到期\r\n";
    for (int i = 0; i < whitelists; ++i) {
      c << "[" << group_number(i) << "]\r\n白名单=";
      for (int m = 0; m < 20; ++m) c << 700000000 + m << "*";
      c << "\r\n";
    }
    c.close();
    age(grants);
    age(config);
    tc.ctx.connected = true;
  }
};

void BM_RouteOrdinaryGroupMessage(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  Deployment d(groups, static_cast<int>(state.range(1)));
  hs::Event ev;
  ev.type = 2;
  ev.source = group_number(groups - 1);  // the last section of the file
  ev.actor = "333";
  ev.message = "今天天气不错";
  for (auto _ : state) benchmark::DoNotOptimize(hs::route_event(d.tc.ctx, ev));
  if (!d.tc.host.calls.empty()) state.SkipWithError("the message fired a command");
}
BENCHMARK(BM_RouteOrdinaryGroupMessage)->Args({10, 10})->Args({10, 200})->Args({2000, 200});

// The same inside an event, as the export layer runs it: each file looked at once at most.
void BM_RouteOrdinaryGroupMessageInEvent(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  Deployment d(groups, static_cast<int>(state.range(1)));
  hs::Event ev;
  ev.type = 2;
  ev.source = group_number(groups - 1);
  ev.actor = "333";
  ev.message = "今天天气不错";
  for (auto _ : state) {
    hs::IniStore::EventScope scope(&d.tc.ini);
    benchmark::DoNotOptimize(hs::route_event(d.tc.ctx, ev));
  }
  if (!d.tc.host.calls.empty()) state.SkipWithError("the message fired a command");
}
BENCHMARK(BM_RouteOrdinaryGroupMessageInEvent)->Args({10, 10})->Args({2000, 200});

void BM_SweepTick(benchmark::State& state) {
  Deployment d(static_cast<int>(state.range(0)), 200);
  for (auto _ : state) hs::sweep_tick(d.tc.ctx);
  if (!d.tc.host.calls.empty()) state.SkipWithError("a grant fell due");
}
BENCHMARK(BM_SweepTick)->Arg(10)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
