#include "game_answerer.h"

#include <ctime>

#include "base/std_random.h"

namespace hs::service {
namespace {

class SystemClock : public GameClock {
 public:
  int64_t offset = 0;
  int64_t now() override { return static_cast<int64_t>(std::time(nullptr)) + offset; }
};

}  // namespace

Answerer make_game_answerer(const std::string& db_spec, const std::string& rules_path,
                            Broadcast broadcast, std::string* error, std::function<void()>* follow,
                            int64_t clock_offset_seconds, const DatabaseTimeouts& timeouts) {
  static SystemClock clock;
  clock.offset = clock_offset_seconds;
  static StdRandom random;
  auto book = load_game_rules(rules_path, error);
  if (!book) return {};
  auto db = open_database(db_spec, error, timeouts);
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
  return game_answerer(std::move(game));
}

}  // namespace hs::service
