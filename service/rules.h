// The game's rules as the server calls them: the game kept in a database (a SQLite
// file or a "postgresql://…" address) under the rules file, on the system clock and a
// random source seeded from the system.
// Needs: game.h, rule_book.h, database.h.
#pragma once
#include <string>

#include "database.h"
#include "game.h"
#include "server.h"

namespace hs::service {

// An empty Rules with a reason when the rules file or the database cannot be used.
Rules make_rules(const std::string& db_spec, const std::string& rules_path, Broadcast broadcast,
                 std::string* error, const DatabaseTimeouts& timeouts = {});

}  // namespace hs::service
