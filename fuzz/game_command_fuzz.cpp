// The game service's commands: plaintexts (separated by zero bytes) split into commands
// and each answered by the game kept in memory. Input: plaintexts.
// Properties: a command's fields joined again give the plaintext, but for separators at
// its end (a "|" inside the argument stays in it); name, member and group hold no
// separator; no balance is ever negative.
#include <cstdint>
#include <set>
#include <string>

#include "base/text.h"
#include "fuzz_support.h"
#include "game.h"
#include "game_rules.h"
#include "server.h"
#include "sqlite_database.h"

namespace {

// A fixed moment and fixed draws: the game's answers depend on the input alone.
struct FixedClock : hs::service::GameClock {
  int64_t now() override { return 1714536000; }  // 2024-05-01 12:00
};
struct FixedRandom : hs::Random {
  uint32_t below(uint32_t n) override { return n / 2; }
  double unit() override { return 0.5; }
};

// The game of one input: kept in memory with the shipped rules, begun afresh every 1000
// inputs so that it stays small.
hs::service::Game& game_for_input() {
  static FixedClock clock;
  static FixedRandom random;
  static std::unique_ptr<hs::service::Game> g;
  static int uses = 0;
  if (!g || ++uses % 1000 == 0) {
    g.reset();
    std::string error;
    auto rules = hs::service::load_game_rules(HS_GAME_RULES, &error);
    auto db = rules ? hs::service::open_sqlite_database(":memory:", &error) : nullptr;
    if (db)
      g = hs::service::Game::open(std::move(db),
                                  std::make_shared<const hs::service::GameRules>(std::move(*rules)),
                                  clock, random, {}, &error);
    if (!g) {
      std::fprintf(stderr, "no game: %s\n", error.c_str());
      std::abort();
    }
  }
  return *g;
}

bool only_separators(std::string_view s) {
  return s.find_first_not_of('|') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  hs::service::Game& game = game_for_input();
  std::set<std::string> members;
  while (!in.empty()) {
    const std::string text(in.piece());
    const auto command = hs::service::parse_command(text);
    if (!command) continue;
    for (const std::string* field : {&command->name, &command->member, &command->group})
      HS_FUZZ_CHECK(hs::gbk_find(*field, "|") == std::string::npos, "a field holding a separator");
    std::string joined = command->name + "|" + command->member + "|" + command->group;
    if (!command->argument.empty()) joined += "|" + command->argument;
    HS_FUZZ_CHECK(
        text.starts_with(joined) && only_separators(std::string_view(text).substr(joined.size())),
        "a command whose fields do not give its plaintext again");
    game.answer(*command);
    members.insert(command->member);
  }
  for (const std::string& m : members) {
    const auto balance = game.balance(m);
    HS_FUZZ_CHECK(balance.wallet >= 0 && balance.bank >= 0, "a negative balance");
  }
  return 0;
}
