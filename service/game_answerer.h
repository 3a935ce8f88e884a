// The answerer the server calls: the game kept in a database (a SQLite file or a
// "postgresql://…" address) under the game's rules file, on the system clock and a
// random source seeded from the system.
// Needs: game.h, game_rules.h, database.h.
#pragma once
#include <string>

#include "database.h"
#include "game.h"
#include "server.h"
#include "sqlite_database.h"

namespace hs::service {

// An empty Answerer with a reason when the rules file or the database cannot be used.
// `follow`, when given, is set to what hands on the broadcasts other processes on the
// same database raised (the server's tick).
// `rounds`, when given, is set to what plays each round of commands in one transaction.
// `counts`, when given, is set to what tells the game's counts so far.
// `sqlite` sets up a SQLite file (its cache, whether the service is its only user).
// `clock_offset_seconds` moves the game's clock from the system's (for testing a
// deployment by hand).
Answerer make_game_answerer(const std::string& db_spec, const std::string& rules_path,
                            Broadcast broadcast, std::string* error,
                            std::function<void()>* follow = nullptr,
                            int64_t clock_offset_seconds = 0, const DatabaseTimeouts& timeouts = {},
                            RoundHooks* rounds = nullptr, const SqliteOptions& sqlite = {},
                            std::function<Game::Counts()>* counts = nullptr);

}  // namespace hs::service
