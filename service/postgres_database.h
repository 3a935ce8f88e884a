// The game's database on a PostgreSQL server (libpq), for deployments where several
// service processes share one game.
//   auto db = open_postgres_database("postgresql://game@db.example/game", &error);
// Statements keep the "?" parameters of the shared dialect ("?" or "?N"), rewritten to
// $N outside quoted text; integers go as int8, texts as text. Transactions are
// SERIALIZABLE: a serialization failure or a deadlock is SqlStatus::Retry, the caller
// runs the transaction again. Inside one, the BEGIN and the statements whose rows were
// not asked for (a savepoint made or released too) are sent in a pipeline without a
// wait; the next statement that gives rows, flush() or commit() waits for them and
// answers their first failure; a ROLLBACK is sent without a wait, its answer read with
// the next exchange. A broken connection fails the statement and is opened again at the
// next begin().
// Texts are the game's GBK bytes: the connection's client encoding is LATIN1, which
// maps every byte 0x01..0xFF to one character, so any text round-trips unchanged on a
// database whose encoding is UTF8 or SQL_ASCII, and orders as the bytes do under the C
// collation. Other database encodings are refused when the database is opened.
// Needs: libpq.
#pragma once
#include <memory>
#include <string>

#include "database.h"

namespace hs::service {

// Connects to the database the URL names; null with a reason (the URL's password is
// never part of it). Every session of it runs with lock_timeout and statement_timeout
// set from `timeouts` (also after the connection is opened again); a statement they end
// fails (SQLSTATE 55P03 or 57014) and ends its transaction.
std::unique_ptr<Database> open_postgres_database(const std::string& url, std::string* error,
                                                 const DatabaseTimeouts& timeouts = {});

// "?" and "?N" parameters as $N, outside quoted texts, quoted names and comments.
std::string postgres_statement(std::string_view sql);

}  // namespace hs::service
