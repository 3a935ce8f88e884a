#include "game_answerer.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "base/std_random.h"

namespace hs::service {
namespace {

class SystemClock : public GameClock {
 public:
  int64_t offset = 0;
  int64_t now() override { return static_cast<int64_t>(std::time(nullptr)) + offset; }
};

// The addresses open_database takes for PostgreSQL.
bool is_postgres_url(const std::string& address) {
  return address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0;
}

}  // namespace

Answerer make_game_answerer(const std::string& db_spec, const std::string& rules_path, Broadcast broadcast,
                 std::string* error, std::function<void()>* follow, int64_t clock_offset_seconds,
                 const DatabaseTimeouts& timeouts, RoundHooks* rounds,
                 const SqliteOptions& sqlite, std::function<Game::Counts()>* counts) {
  static SystemClock clock;
  clock.offset = clock_offset_seconds;
  static StdRandom random;
  auto book = load_game_rules(rules_path, error);
  if (!book) return {};
  SqliteOptions file = sqlite;
  file.busy_ms = timeouts.lock_ms;
  auto db = is_postgres_url(db_spec) ? open_database(db_spec, error, timeouts)
                                     : open_sqlite_database(db_spec, file, error);
  if (!db) {
    if (error) *error = db_spec + ": " + *error;
    return {};
  }
  std::shared_ptr<Game> game =
      Game::open(std::move(db), std::make_shared<const GameRules>(std::move(*book)), clock, random,
                 std::move(broadcast), error);
  if (!game) {
    if (error) *error = db_spec + ": " + *error;
    return {};
  }
  if (follow) *follow = [game] { game->follow_broadcasts(); };
  // Rounds on a SQLite file, whose one writer pays for every commit; on PostgreSQL each
  // command stays a transaction of its own, as a round's longer transaction would collide
  // with the other processes' (a serialization failure undoes the whole round).
  if (rounds && !is_postgres_url(db_spec)) *rounds = game_rounds(game);
  if (is_postgres_url(db_spec)) {
    game->keep_own_ledger_rows();
    game->pause_between_tries(
        [](int64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); });
  }
  if (counts) *counts = [game] { return game->counts(); };
  return game_answerer(std::move(game));
}

}  // namespace hs::service
