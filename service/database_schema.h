// Schema versions of the game's database, SQLite and PostgreSQL alike. The table
// schema_version holds one row: how many migration steps the database has been through
// (a database of a release before versions, without the table, is at 0). At start the
// steps it lacks run in order in one transaction that also writes the row, so a failure
// leaves the database as it was; a database at a higher version than the program's steps
// (made by a newer release) is refused with a clear message and not written. A table or
// column of a later release is one more step at the end of the list; a released step is
// never changed, since databases already went through it. A step of one store alone
// (its storage, never its tables' meaning) is passed by on the others, which still count it.
// Needs: a Database.
#pragma once
#include <optional>
#include <span>
#include <string>

#include "database.h"

namespace hs::service {

struct MigrationStep {
  const char* what;                         // a few words: what the step brings
  std::span<const char* const> statements;  // run in order
  std::optional<Dialect> only = {};         // one store's step: the others pass it by
};

struct Migration {
  bool ok = false;
  int64_t from = 0, to = 0;  // the versions before and after
  std::string error;         // when not ok: why (a statement's failure, or a newer database)
};

// The game's own steps (game.cpp).
std::span<const MigrationStep> game_migrations();

// Brings `db` to version steps.size(); a transaction that must be retried is run again,
// up to `tries` times in all.
Migration migrate(Database& db, std::span<const MigrationStep> steps, int tries);

}  // namespace hs::service
