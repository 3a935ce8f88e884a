// The sweep of the duplicate check's rows (each game deletes the recent commands older
// than the rules' time every Game::kRecentSweepSeconds, in one statement that scans the
// table) on a table of 100,000 or 400,000 rows, of which 90 % or none have gone stale:
// SQLite in a temporary file, PostgreSQL on a server the benchmark starts for itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "game_bench_mix.h"
#include "sqlite_database.h"
#if HS_HAVE_POSTGRES
#include "postgres_database.h"
#include "postgres_server.h"
#endif

namespace {

using namespace hs;
using namespace hs::service;
using namespace hs::service::bench;

constexpr int64_t kNow = 1714536000;

// The table filled again: `rows` rows in 100 groups, `stale` percent of them older than
// the rules' time, in one statement (a recursive count both stores know).
void fill(Database& db, int64_t rows, int64_t stale) {
  const SqlValue p[] = {kNow - 100, stale, kNow, rows};
  if (db.exec("DELETE FROM recent_commands") != SqlStatus::Ok ||
      db.exec("INSERT INTO recent_commands (grp, member, text, robot, at) "
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?4) "
              "SELECT CAST(500000 + i % 100 AS TEXT), CAST(1000000 + i AS TEXT), "
              "'转账|1000001*' || CAST(i % 7 AS TEXT), 'A', "
              "CASE WHEN i % 100 < ?2 THEN ?1 ELSE ?3 END FROM n",
              p) != SqlStatus::Ok)
    throw std::runtime_error(db.error());
}

void sweep(benchmark::State& state, Database& db) {
  const SqlValue oldest[] = {kNow - 5};
  for (auto _ : state) {
    state.PauseTiming();
    fill(db, state.range(0), state.range(1));
    state.ResumeTiming();
    if (db.exec("DELETE FROM recent_commands WHERE at < ?", oldest) != SqlStatus::Ok)
      state.SkipWithError(db.error().c_str());
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

struct SqliteWorld {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("hs-sweep-bench-" + std::to_string(::getpid()));
  BenchClock clock;
  XorShift random;
  Database* db = nullptr;
  std::unique_ptr<Game> game;  // made the tables, owns the database
  SqliteWorld() {
    std::filesystem::create_directories(dir);
    std::string error;
    auto opened = open_sqlite_database((dir / "game.db").string(), &error);
    if (!opened) throw std::runtime_error(error);
    db = opened.get();
    game = open_bench_game(std::move(opened), clock, random);
  }
  ~SqliteWorld() {
    game.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The tables swept, on both stores: rows, and the share of them gone stale (%).
void sweep_sizes(benchmark::internal::Benchmark* b) {
  b->Args({100000, 90})->Args({100000, 0})->Args({400000, 90})->Iterations(5)->Unit(
      benchmark::kMillisecond);
}

void BM_RecentCommandsSweepSqlite(benchmark::State& state) {
  static SqliteWorld w;
  sweep(state, *w.db);
}
BENCHMARK(BM_RecentCommandsSweepSqlite)->Apply(sweep_sizes);

#if HS_HAVE_POSTGRES
struct PostgresWorld {
  BenchClock clock;
  XorShift random;
  Database* db = nullptr;
  std::unique_ptr<Game> game;
  PostgresWorld() {
    const std::string url =
        test::PostgresServer::shared().create_database("sweep" + std::to_string(::getpid()));
    std::string error;
    auto opened = open_postgres_database(url, &error);
    if (!opened) throw std::runtime_error(error);
    db = opened.get();
    game = open_bench_game(std::move(opened), clock, random);
  }
};

void BM_RecentCommandsSweepPostgres(benchmark::State& state) {
  static PostgresWorld w;
  sweep(state, *w.db);
}
BENCHMARK(BM_RecentCommandsSweepPostgres)->Apply(sweep_sizes);
#endif

}  // namespace
