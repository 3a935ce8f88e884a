// The expiry sweep's longest tick: 群授权.ini with `groups` granted groups of which
// `expired` have run out (spread through the file), ticks run until one finds nothing
// to do, each following the last at once while the sweep has work under way. Each
// iteration is one such run on a fresh copy of the file; the iteration's time is its
// longest tick (manual time), with the number of ticks, the run's wall time and the time
// of an idle tick afterwards as counters. The first tick, which starts the file's first
// load, is counted too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "deployment_files.h"
#include "fakes.h"
#include "frame/config.h"
#include "grants/expiry_sweep.h"

namespace {

namespace fs = std::filesystem;

using hs::bench::age;
using hs::bench::group_number;

void write_deployment(hs::test::TestContext& tc, int groups, int expired) {
  const fs::path grants = hs::data_path(tc.ctx, hs::kGrantsIni);
  std::ofstream g(grants, std::ios::binary);
  const int every = expired > 0 ? groups / expired : groups + 1;
  for (int i = 0; i < groups; ++i)
    g << "[" << group_number(i) << "]\r\n开关=开\r\n授权到期="
      << (i % every == 0 && i / every < expired ? "2018年3月1日" : "2019年4月5日14时7分9秒")
      << "\r\n";
  g.close();
  std::ofstream c(hs::data_path(tc.ctx, hs::kConfigIni), std::ios::binary);
  c << "[基本配置]\r\n机器人QQ=10001\r\n回复方式=文本回复\r\n"
    << "[授权配置]\r\n主人=999\r\n通知=真\r\n授权到期前=24\r\n授权到期将=自动退群\r\n"
    << "授权欲到期提示=将于【到期时间】到期\r\n授权到期提示=已到期\r\n";
  c.close();
  age(grants);
  age(hs::data_path(tc.ctx, hs::kConfigIni));
}

// One tick's time; `more` is what the tick returned.
double seconds_of(hs::Context& ctx, bool& more) {
  const auto start = std::chrono::steady_clock::now();
  more = hs::sweep_tick(ctx);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SweepLongestTick(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  const int expired = static_cast<int>(state.range(1));
  double ticks = 0, idle = 0, first = 0, later = 0, wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    hs::test::TestContext tc;
    write_deployment(tc, groups, expired);
    state.ResumeTiming();
    double longest = 0;
    ticks = 0;
    // Ticks follow one another at once while the sweep says it has work under way (as the
    // control window's timer does), until every grant expired and a tick finds nothing.
    // A bound on the run: a sweep that never finishes is an error, not a hang.
    const auto start = std::chrono::steady_clock::now();
    const auto bound = start + std::chrono::minutes(5);
    bool more = true;
    size_t quits = 0;
    while (std::chrono::steady_clock::now() < bound) {
      const double took = seconds_of(tc.ctx, more);
      if (ticks == 0)
        first = took;
      else
        later = std::max(later, took);
      longest = std::max(longest, took);
      ++ticks;
      quits = tc.host.of("Api_QuitGroup").size();
      if (!more && quits >= static_cast<size_t>(expired)) break;
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds_of(tc.ctx, more);
    idle = seconds_of(tc.ctx, more);
    state.SetIterationTime(longest);
    if (quits != static_cast<size_t>(expired)) state.SkipWithError("not every grant expired");
  }
  state.counters["ticks"] = ticks;
  state.counters["idle_tick_ms"] = idle * 1000;
  state.counters["first_tick_ms"] = first * 1000;  // with the file's read
  state.counters["longest_later_tick_ms"] = later * 1000;
  state.counters["wall_s"] = wall;  // from the first tick to the last
}
BENCHMARK(BM_SweepLongestTick)
    ->Args({200000, 2000})
    ->Args({1000000, 2000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
