// What the game benchmarks share: 100,000 members in 100 groups, a fixed random source
// and clock, the game opened over a given store, and the everyday command mix (sign-in,
// balance, transfer, shop, loot, adventure), so the SQLite and PostgreSQL figures compare;
// and the members funded the same way in every store.
#pragma once
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "game.h"
#include "game_rules.h"

namespace hs::service::bench {

inline constexpr int kMembers = 100000;
inline constexpr int kGroups = 100;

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

inline Gbk member(int i) { return std::to_string(1000000 + i); }
inline Gbk group_of(int i) { return std::to_string(500000 + i % kGroups); }

// Every member funded, as a top-up of 10,000 coins each would leave them, in one
// transaction (the game's tables made already). PostgreSQL fills the tables in one
// statement each; SQLite row by row.
inline SqlStatus fund_members(Database& raw, bool postgres) {
  raw.begin();
  if (postgres) {
    raw.exec(
        "INSERT INTO players (member, wallet) SELECT (1000000 + g)::text, 10000 FROM "
        "generate_series(0, 99999) g");
    raw.exec(
        "INSERT INTO members (grp, member) SELECT (500000 + g % 100)::text, (1000000 + g)::text "
        "FROM generate_series(0, 99999) g");
  } else {
    for (int i = 0; i < kMembers; ++i) {
      const SqlValue player[] = {member(i)};
      raw.exec("INSERT INTO players (member, wallet) VALUES (?, 10000)", player);
      const SqlValue seen[] = {group_of(i), member(i)};
      raw.exec("INSERT INTO members (grp, member) VALUES (?, ?)", seen);
    }
  }
  const SqlValue total[] = {Gbk("coin+充值幻币"), int64_t{10000} * kMembers};
  raw.exec("INSERT INTO ledger (entry, amount) VALUES (?, ?)", total);
  const SqlStatus done = raw.commit();
  if (postgres && done == SqlStatus::Ok) raw.exec("ANALYZE");
  return done;
}

// The game with the shipped rules over `db`; throws with the reason when it cannot open.
inline std::unique_ptr<Game> open_bench_game(std::unique_ptr<Database> db, BenchClock& clock,
                                             XorShift& random) {
  std::string error;
  auto rules = load_game_rules(HS_GAME_RULES, &error);
  if (!rules || !db) throw std::runtime_error(error);
  auto game = Game::open(std::move(db), std::make_shared<const GameRules>(std::move(*rules)), clock,
                         random, {}, &error);
  if (!game) throw std::runtime_error(error);
  return game;
}

// The everyday mix: the n-th command, its members and recipients drawn from `pick`; the
// member one whose number is `slot` modulo `slots` (so each robot has members of its own).
inline Command mix_command(size_t n, XorShift& pick, int slot = 0, int slots = 1) {
  struct Kind {
    const char* name;
    bool with_recipient;
    const char* argument;
  };
  static const Kind kMix[] = {
      {"签到", false, ""},           {"查询", false, ""}, {"转账", true, "*5"},
      {"购买物品", false, "玫瑰*1"}, {"夺宝", false, ""}, {"开始探险", false, ""},
      {"攻击", false, ""},           {"逃跑", false, ""}, {"退出探险", false, ""},
      {"银行存款", false, "10"},
  };
  const Kind& k = kMix[n % std::size(kMix)];
  const int who = static_cast<int>(pick.below(kMembers / slots)) * slots + slot;
  const Gbk argument =
      k.with_recipient ? member(static_cast<int>(pick.below(kMembers))) + k.argument : k.argument;
  return {k.name, member(who), group_of(who), argument};
}

// The command as the plug-in sends it on the link.
inline Gbk plaintext_of(const Command& c) {
  return c.name + "|" + c.member + "|" + c.group + (c.argument.empty() ? "" : "|" + c.argument);
}

// The everyday mix, one command an iteration, members and recipients drawn at random.
inline void run_command_mix(benchmark::State& state, Game& game, BenchClock& clock) {
  XorShift pick;
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(game.answer(mix_command(n++, pick)));
    if (n % 50000 == 0) clock.t += 86400;  // a new day now and then: sign-ins and loot again
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace hs::service::bench
