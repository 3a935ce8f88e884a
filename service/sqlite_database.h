// The game's database in one SQLite file (created when missing): the write-ahead log,
// each statement prepared once and reused, a transaction that takes the write lock at
// its start. Busy or locked answers come back as SqlStatus::Retry.
// Needs: SQLite.
#pragma once
#include <memory>
#include <string>

#include "database.h"

namespace hs::service {

// Null with a reason when the file cannot be opened or set up. A statement waits up to
// `busy_ms` for another connection's lock before it answers Retry.
std::unique_ptr<Database> open_sqlite_database(const std::string& path, std::string* error,
                                               int busy_ms = 2000);

}  // namespace hs::service
