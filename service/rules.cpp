#include "rules.h"

#include <ctime>

#include "base/std_random.h"

namespace hs::service {
namespace {

class SystemClock : public GameClock {
 public:
  int64_t now() override { return static_cast<int64_t>(std::time(nullptr)); }
};

}  // namespace

Rules make_rules(const std::string& db_spec, const std::string& rules_path, Broadcast broadcast,
                 std::string* error, const DatabaseTimeouts& timeouts) {
  static SystemClock clock;
  static StdRandom random;
  auto book = load_rule_book(rules_path, error);
  if (!book) return {};
  auto db = open_database(db_spec, error, timeouts);
  if (!db) {
    if (error) *error = db_spec + ": " + *error;
    return {};
  }
  std::shared_ptr<Game> game =
      Game::open(std::move(db), std::make_shared<const RuleBook>(std::move(*book)), clock, random,
                 std::move(broadcast), error);
  if (!game) {
    if (error) *error = db_spec + ": " + *error;
    return {};
  }
  return game_rules(std::move(game));
}

}  // namespace hs::service
