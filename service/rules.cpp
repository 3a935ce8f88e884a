#include "rules.h"

#include "game.h"

namespace hs::service {

Rules make_rules(const std::string& db_path, std::string* error) {
  std::shared_ptr<Game> game = Game::open(db_path, error);
  if (!game) return {};
  return game_rules(std::move(game));
}

}  // namespace hs::service
