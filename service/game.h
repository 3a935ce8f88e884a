// The game: every command the plug-in forwards, played on the state kept in a Database
// under the GameRules of the rules file. Each command is one transaction (run again a few
// times when the database asks for a retry); a refusal or a failure leaves nothing changed.
// Broadcasts ("魔尊|…", "通知|…") are kept in the database with their command; each Game
// on the database (one a service process) hands every one, once, to its broadcast
// function: its own right after the command, the others' when it follows the database.
// Between begin_round() and end_round() the commands share one transaction, each under
// a savepoint of its own, so a refusal or a failure undoes that command only; what they
// broadcast is handed on at once, and the caller keeps their answers and broadcasts back
// until end_round() says the round was kept. A member's visit to a group (its player and
// membership rows, the day it was last seen) is written at its first command of the day
// in this process, and not again that day once kept.
// Needs: a Database, the GameRules, a GameClock, a Random.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/gbk.h"
#include "base/random.h"
#include "database.h"
#include "game_rules.h"
#include "server.h"

namespace hs::service {

// Seconds since 1970 (UTC); the game's day comes from the rules' time zone.
class GameClock {
 public:
  virtual ~GameClock() = default;
  virtual int64_t now() = 0;
};

using Broadcast = std::function<void(const Gbk& plaintext)>;

class Game {
 public:
  // Sets up the tables in `db` (kept when present); null with a reason.
  static std::unique_ptr<Game> open(std::unique_ptr<Database> db,
                                    std::shared_ptr<const GameRules> rules, GameClock& clock,
                                    Random& random, Broadcast broadcast, std::string* error);
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // The answer to one command for its member ("[@member]…"); nullopt for a command that
  // names no member or group number.
  std::optional<Gbk> answer(const Command& c);
  // Hands the broadcasts kept since the last call to the broadcast function, in order;
  // how many. A server calls it every few hundred milliseconds.
  size_t follow_broadcasts();

  // This process writes ledger rows of its own (entries with a suffix it draws), for a
  // database several processes share: their commands then touch no common row.
  void keep_own_ledger_rows();

  // Between two tries of a transaction the database asked to run again: waits about
  // `us` microseconds (a random share of a time that doubles with each try, so that
  // transactions of several processes that collided do not collide again at once),
  // and allows four times kMaxTries tries. None: kMaxTries, each at once.
  void pause_between_tries(std::function<void(int64_t us)> wait);

  // One transaction for every command until end_round(), opened at the first of them.
  void begin_round();
  // Commits the round. False when it could not be kept (a retry the database asked for,
  // a failed commit): it was rolled back, and every command of it has to be played again,
  // each on its own (answer() outside a round) or in a new round.
  bool end_round();
  // The database's upkeep once the answers of a round went out: the sweep of stale
  // recent commands when due, then the store's own (SQLite's checkpoint).
  void tidy();

  // What was played so far: commands, transactions run again at the database's request,
  // rounds rolled back whole, and "系统繁忙" answers.
  struct Counts {
    int64_t commands = 0, retries = 0, rounds = 0, rounds_undone = 0, busy = 0;
  };
  const Counts& counts() const { return counts_; }

  struct Balance {
    int64_t wallet = 0, bank = 0;
    bool operator==(const Balance&) const = default;
  };
  Balance balance(const Gbk& member);

  // The books: coins created minus destroyed by the ledger, and the coins that exist
  // (wallets, bank deposits, clan funds, red packets not yet taken); the same for things
  // in bags and for pets.
  struct Books {
    int64_t coin_ledger = 0, coins = 0, item_ledger = 0, items = 0, pet_ledger = 0, pets = 0;
  };
  std::optional<Books> books();

  static constexpr int64_t kMaxTries = 8;
  static constexpr int64_t kFirstPauseUs = 100, kLongestPauseUs = 20000;
  static constexpr int64_t kOutboxKept = 1000;  // broadcasts the database keeps
  // How often this process deletes the recent commands older than the rules' time
  // (their one statement scans the table): at its start, then every so many seconds,
  // before a command outside a round or in tidy().
  static constexpr int64_t kRecentSweepSeconds = 60;

 private:
  Game(std::unique_ptr<Database> db, std::shared_ptr<const GameRules> rules, GameClock& clock,
       Random& random, Broadcast broadcast);
  std::optional<Gbk> play(const Command& c, std::vector<Gbk>& broadcasts);
  bool open_round_transaction();
  static void carry_over_accounts(Database& db);
  void remember_visit(std::string key, int64_t day);
  void sweep_recent_commands();

  // The visits (group|member) this process has kept today: the member's rows exist and
  // were marked with the day, so its next command there writes nothing for its visit.
  // Nothing removes those rows; a visit of a round counts once the round is kept.
  struct Visits {
    int64_t day = -1;
    std::unordered_set<std::string> kept;
    std::vector<std::pair<std::string, int64_t>> in_round;  // with their day
    void keep(std::string key, int64_t on);
  };
  Visits visits_;
  static constexpr size_t kVisitsKept = 1'000'000;  // beyond: forgotten, and written again

  std::unique_ptr<Database> db_;
  std::shared_ptr<const GameRules> rules_;
  GameClock& clock_;
  Random& random_;
  Broadcast broadcast_;
  int64_t sent_up_to_ = 0;  // the last broadcast handed on
  int64_t next_sweep_ = 0;  // when sweep_recent_commands deletes again (GameClock seconds)
  // The round: asked for, its transaction open, spoiled (rolled back; its commands are
  // not played), and the last broadcast handed on before it.
  bool in_round_ = false, round_open_ = false, round_spoiled_ = false;
  int64_t sent_before_round_ = 0;
  Gbk ledger_rows_;  // see keep_own_ledger_rows
  std::function<void(int64_t)> pause_;
  Counts counts_;
};

// The server's rounds over one Game.
RoundHooks game_rounds(std::shared_ptr<Game> game);

// The server's answerer over one Game.
Answerer game_answerer(std::shared_ptr<Game> game);

}  // namespace hs::service
