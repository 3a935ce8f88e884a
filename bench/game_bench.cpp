// The game service's commands per second on SQLite with 100,000 members in 100 groups:
// a mix of everyday commands (sign-in, balance, transfer, shop, loot, adventure), and
// one group's rank list of 1,000 members.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game_bench_mix.h"
#include "sqlite_database.h"

namespace {

using namespace hs;
using namespace hs::service;
using namespace hs::service::bench;

// One game over a fresh file with every member funded, built once for all benchmarks.
struct World {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("hs-game-bench-" + std::to_string(::getpid()));
  BenchClock clock;
  XorShift random;
  std::unique_ptr<Game> game;

  World() {
    std::filesystem::create_directories(dir);
    std::string error;
    auto db = open_sqlite_database((dir / "game.db").string(), &error);
    if (!db) throw std::runtime_error(error);
    Database& raw = *db;
    game = open_bench_game(std::move(db), clock, random);
    (void)fund_members(raw, false);
  }
  ~World() {
    game.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_GameCommandMixSqlite(benchmark::State& state) {
  World& w = world();
  run_command_mix(state, *w.game, w.clock);
}
BENCHMARK(BM_GameCommandMixSqlite)->Unit(benchmark::kMicrosecond);

void BM_GameRankListSqlite(benchmark::State& state) {
  World& w = world();
  for (auto _ : state)
    benchmark::DoNotOptimize(w.game->answer({"幻币排行", member(7), group_of(7), "1"}));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GameRankListSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace
