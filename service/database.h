// A SQL database the game keeps its state in: statements with bound parameters, rows
// of integers and texts, and transactions. SQLite is the embedded default (a file
// path); PostgreSQL (a "postgresql://…" address) lets several service processes share
// one game. Statements are written once for both: parameters as "?", upserts as
// "INSERT … ON CONFLICT … DO UPDATE", no dialect-only functions.
// Needs: SQLite, libpq.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hs::service {

using SqlValue = std::variant<std::monostate, int64_t, std::string>;  // NULL, integer, text (bytes)
using SqlRow = std::vector<SqlValue>;

// Which store a Database is: a step of the schema may be one store's alone.
enum class Dialect { Sqlite, Postgres };

enum class SqlStatus {
  Ok,
  Retry,   // busy, locked or a serialization failure: the transaction may be run again
  Failed,  // anything else (a full disk, a broken connection, a bad statement)
};

class Database {
 public:
  virtual ~Database() = default;
  // Runs one statement; its result rows (if any) are appended to `rows` when given.
  virtual SqlStatus exec(std::string_view sql, std::span<const SqlValue> params = {},
                         std::vector<SqlRow>* rows = nullptr) = 0;
  virtual SqlStatus begin() = 0;  // a transaction that sees and writes one consistent state
  // Inside a transaction a store may send a statement whose rows were not asked for
  // without waiting for it (PostgreSQL does); its failure is then the answer of the next
  // statement that gives rows, of flush() or of commit(). flush() waits for every such
  // statement: Ok when all of them ran.
  virtual SqlStatus flush() { return SqlStatus::Ok; }
  virtual SqlStatus commit() = 0;
  virtual void rollback() = 0;
  // Upkeep a store may leave for a moment when no answer waits on it, outside a
  // transaction (SQLite copies its log into the file).
  virtual void tidy() {}
  // The last failure's reason, for the log (never holds parameter values).
  virtual std::string error() const = 0;
  virtual Dialect dialect() const = 0;
};

// How long a statement may wait, in milliseconds (0: no bound). A statement that waits
// longer for another session's lock, or runs longer in all, fails (SqlStatus::Failed),
// so one session holding a lock cannot stall every robot: the game answers 系统繁忙.
struct DatabaseTimeouts {
  int lock_ms = 2000;
  int statement_ms = 10000;
};

// Opens the database `address` names: "postgresql://…" or "postgres://…" for PostgreSQL,
// anything else a SQLite file (created when missing; its lock wait is `lock_ms`). Null
// with a reason.
std::unique_ptr<Database> open_database(const std::string& address, std::string* error,
                                        const DatabaseTimeouts& timeouts = {});

}  // namespace hs::service
