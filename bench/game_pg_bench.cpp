// The game service's commands per second on PostgreSQL with 100,000 members in 100
// groups, on a server the benchmark starts for itself (a temporary cluster under the
// build folder): the everyday mix of the SQLite benchmark, so the two figures compare.
#include <benchmark/benchmark.h>

// Built with the game kept through the database interface and with libpq.
#if HS_HAVE_POSTGRES

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "game_bench_mix.h"
#include "postgres_database.h"
#include "postgres_server.h"

namespace {

using namespace hs;
using namespace hs::service;
using namespace hs::service::bench;

// One game on a fresh database with every member funded, built once.
struct World {
  BenchClock clock;
  XorShift random;
  std::unique_ptr<Game> game;

  World() {
    const std::string url =
        test::PostgresServer::shared().create_database("bench" + std::to_string(::getpid()));
    std::string error;
    auto db = open_postgres_database(url, &error);
    if (!db) throw std::runtime_error(error);
    Database& raw = *db;
    game = open_bench_game(std::move(db), clock, random);
    if (fund_members(raw, true) != SqlStatus::Ok) throw std::runtime_error(raw.error());
  }
};

World& world() {
  static World w;
  return w;
}

void BM_GameCommandMixPostgres(benchmark::State& state) {
  World& w = world();
  run_command_mix(state, *w.game, w.clock);
}
BENCHMARK(BM_GameCommandMixPostgres)->Unit(benchmark::kMicrosecond);

}  // namespace

#endif
