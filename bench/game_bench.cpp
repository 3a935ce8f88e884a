// The game service's commands per second on SQLite with 100,000 members in 100 groups:
// a mix of everyday commands (sign-in, balance, transfer, shop, loot, adventure), and
// one group's rank list of 1,000 members.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game.h"
#include "sqlite_database.h"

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

// One game over a fresh file with every member funded, built once for all benchmarks.
struct World {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("hs-game-bench-" + std::to_string(::getpid()));
  BenchClock clock;
  XorShift random;
  std::unique_ptr<Game> game;

  World() {
    std::filesystem::create_directories(dir);
    std::string error;
    auto rules = load_rule_book(HS_GAME_RULES, &error);
    auto db = open_sqlite_database((dir / "game.db").string(), &error);
    if (!rules || !db) throw std::runtime_error(error);
    Database& raw = *db;
    game = Game::open(std::move(db), std::make_shared<const RuleBook>(std::move(*rules)), clock, random, {}, &error);
    if (!game) throw std::runtime_error(error);
    // The members as a top-up of 10,000 coins each would leave them, in one transaction.
    raw.begin();
    for (int i = 0; i < kMembers; ++i) {
      const SqlValue player[] = {member(i)};
      raw.exec("INSERT INTO players (member, wallet) VALUES (?, 10000)", player);
      const SqlValue seen[] = {group_of(i), member(i)};
      raw.exec("INSERT INTO members (grp, member) VALUES (?, ?)", seen);
    }
    const SqlValue total[] = {Gbk("coin+充值幻币"), int64_t{10000} * kMembers};
    raw.exec("INSERT INTO ledger (entry, amount) VALUES (?, ?)", total);
    raw.commit();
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
BENCHMARK(BM_GameCommandMixSqlite)->Unit(benchmark::kMicrosecond);

void BM_GameRankListSqlite(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(w.game->answer({"幻币排行", member(7), group_of(7), "1"}));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GameRankListSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace
