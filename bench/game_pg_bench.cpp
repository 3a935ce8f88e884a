// The game service's commands per second on PostgreSQL with 100,000 members in 100
// groups, on a server the benchmark starts for itself (a temporary cluster under the
// build folder): the everyday mix of the SQLite benchmark, so the two figures compare.
#include <benchmark/benchmark.h>

// Built with the game kept through the database interface and with libpq.
#if HS_HAVE_POSTGRES

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "game.h"
#include "postgres_database.h"
#include "postgres_server.h"
#include "rule_book.h"

namespace {

using namespace hs;
using namespace hs::service;

constexpr int kMembers = 100000;
constexpr int kGroups = 100;

class XorShift : public Random {
 public:
  uint32_t below(uint32_t n) override { return n <= 1 ? 0 : static_cast<uint32_t>(next() % n); }
  double unit() override { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }

 private:
  uint64_t s_ = 88172645463325252ull;
};

class BenchClock : public GameClock {
 public:
  int64_t t = 1714536000;  // 2024-05-01 12:00 in the game's zone
  int64_t now() override { return t; }
};

Gbk member(int i) { return std::to_string(1000000 + i); }
Gbk group_of(int i) { return std::to_string(500000 + i % kGroups); }

// One game on a fresh database with every member funded, built once.
struct World {
  BenchClock clock;
  XorShift random;
  std::unique_ptr<Game> game;

  World() {
    const std::string url = test::PostgresServer::shared().create_database("bench" + std::to_string(::getpid()));
    std::string error;
    auto rules = load_rule_book(HS_GAME_RULES, &error);
    auto db = open_postgres_database(url, &error);
    if (!rules || !db) throw std::runtime_error(error);
    Database& raw = *db;
    game = Game::open(std::move(db), std::make_shared<const RuleBook>(std::move(*rules)), clock, random, {}, &error);
    if (!game) throw std::runtime_error(error);
    // The members as a top-up of 10,000 coins each would leave them, in one transaction.
    raw.begin();
    raw.exec("INSERT INTO players (member, wallet) SELECT (1000000 + g)::text, 10000 FROM generate_series(0, 99999) g");
    raw.exec("INSERT INTO members (grp, member) SELECT (500000 + g % 100)::text, (1000000 + g)::text "
             "FROM generate_series(0, 99999) g");
    const SqlValue total[] = {Gbk("coin+充值幻币"), int64_t{10000} * kMembers};
    raw.exec("INSERT INTO ledger (entry, amount) VALUES (?, ?)", total);
    if (raw.commit() != SqlStatus::Ok) throw std::runtime_error(raw.error());
    raw.exec("ANALYZE");
  }
};

World& world() {
  static World w;
  return w;
}

void BM_GameCommandMixPostgres(benchmark::State& state) {
  World& w = world();
  XorShift pick;
  struct Kind {
    const char* name;
    bool with_recipient;
    const char* argument;
  };
  const Kind kMix[] = {
      {"签到", false, ""},      {"查询", false, ""},       {"转账", true, "*5"},  {"购买物品", false, "玫瑰*1"},
      {"夺宝", false, ""},      {"开始探险", false, ""},   {"攻击", false, ""},   {"逃跑", false, ""},
      {"退出探险", false, ""},  {"银行存款", false, "10"},
  };
  size_t n = 0;
  for (auto _ : state) {
    const Kind& k = kMix[n++ % std::size(kMix)];
    const int who = static_cast<int>(pick.below(kMembers));
    const Gbk argument = k.with_recipient ? member(static_cast<int>(pick.below(kMembers))) + k.argument : k.argument;
    benchmark::DoNotOptimize(w.game->answer({k.name, member(who), group_of(who), argument}));
    if (n % 50000 == 0) w.clock.t += 86400;  // a new day now and then: sign-ins and loot again
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GameCommandMixPostgres)->Unit(benchmark::kMicrosecond);

}  // namespace

#endif
