// The game's state and rules, kept in one SQLite file: every member's wallet and bank
// deposit of 幻币, the daily sign-in, transfers between members, bank deposits and
// withdrawals, and each group's rank list. Every change is one transaction, so no
// amount is created or lost, whether two plug-ins act at once (each Game is its own
// connection) or the service stops half-way. Commands that are not kept here get a
// fixed "not yet open" answer.
// Needs: SQLite; the day of a sign-in from an injectable function (local date).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/gbk.h"
#include "server.h"

struct sqlite3;

namespace hs::service {

class Game {
 public:
  // Opens (creating when missing) the game kept in `path`; null with a reason.
  static std::unique_ptr<Game> open(const std::string& path, std::string* error);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // The answer to one command for its member; nullopt for a command that names no
  // member or group number.
  std::optional<Gbk> answer(const Command& c);

  // The day a sign-in counts for ("2024-05-01"); the local date unless replaced.
  void set_today(std::function<std::string()> today) { today_ = std::move(today); }

  struct Balance {
    int64_t wallet = 0, bank = 0;
    bool operator==(const Balance&) const = default;
  };
  Balance balance(const Gbk& member);

  static constexpr int64_t kSignInReward = 100;
  static constexpr int64_t kMaxAmount = 1'000'000'000'000;  // larger amounts are refused

 private:
  explicit Game(sqlite3* db);
  struct Rule {
    const char* name;
    Gbk (Game::*run)(const Command& c);
  };
  static const Rule kRules[];

  Gbk sign_in(const Command& c);
  Gbk query(const Command& c);
  Gbk transfer(const Command& c);
  Gbk deposit(const Command& c);
  Gbk withdraw(const Command& c);
  Gbk bank_move(const Command& c, bool into_bank);
  Gbk rank(const Command& c);

  sqlite3* db_;
  std::function<std::string()> today_;
};

// The rules for the server over one Game.
Rules game_rules(std::shared_ptr<Game> game);

}  // namespace hs::service
