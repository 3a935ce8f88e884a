#include "sqlite_database.h"

#include <sqlite3.h>

#include <unordered_map>

namespace hs::service {
namespace {

SqlStatus status_of(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return SqlStatus::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return SqlStatus::Retry;
    default:
      return SqlStatus::Failed;
  }
}

class SqliteDatabase : public Database {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  ~SqliteDatabase() override {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  SqlStatus exec(std::string_view sql, std::span<const SqlValue> params,
                 std::vector<SqlRow>* rows) override {
    sqlite3_stmt* s = prepared(sql);
    if (!s) return fail(sqlite3_errcode(db_));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (const auto* v = std::get_if<int64_t>(&params[i])) {
        sqlite3_bind_int64(s, at, *v);
      } else if (const auto* t = std::get_if<std::string>(&params[i])) {
        sqlite3_bind_text(s, at, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(s, at);
      }
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (!rows) continue;
      SqlRow row;
      const int n = sqlite3_column_count(s);
      for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(s, c)));
            break;
          case SQLITE_NULL:
            row.emplace_back(std::monostate{});
            break;
          default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            row.emplace_back(std::string(p ? p : "", p ? sqlite3_column_bytes(s, c) : 0));
          }
        }
      }
      rows->push_back(std::move(row));
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? SqlStatus::Ok : fail(rc);
  }

  SqlStatus begin() override { return plain("BEGIN IMMEDIATE"); }
  SqlStatus commit() override { return plain("COMMIT"); }
  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  std::string error() const override { return error_; }

 private:
  sqlite3_stmt* prepared(std::string_view sql) {
    auto it = cache_.find(std::string(sql));
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(s);
      return nullptr;
    }
    cache_.emplace(std::string(sql), s);
    return s;
  }
  SqlStatus plain(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? SqlStatus::Ok : fail(rc);
  }
  SqlStatus fail(int rc) {
    error_ = sqlite3_errmsg(db_);
    const SqlStatus st = status_of(rc);
    return st == SqlStatus::Ok ? SqlStatus::Failed : st;
  }

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Database> open_sqlite_database(const std::string& path, std::string* error,
                                               int busy_ms) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    if (error) *error = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, busy_ms);
  // With the write-ahead log every transaction is whole on disk or absent, also when
  // the process is killed; NORMAL leaves out only the fsync that guards a power cut.
  char* msg = nullptr;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                   &msg) != SQLITE_OK) {
    if (error) *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    sqlite3_close(db);
    return nullptr;
  }
  return std::make_unique<SqliteDatabase>(db);
}

}  // namespace hs::service
