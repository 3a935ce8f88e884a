// The game's rules as the server calls them, kept in one SQLite file.
// Needs: SQLite (game.h).
#pragma once
#include <string>

#include "server.h"

namespace hs::service {

// The rules over the game kept in `db_path` (created when missing); an empty Rules
// with a reason when the file cannot be opened.
Rules make_rules(const std::string& db_path, std::string* error);

}  // namespace hs::service
