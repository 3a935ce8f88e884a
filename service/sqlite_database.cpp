#include "sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "sqlite_checkpointer.h"
#include "sqlite_wal_batch.h"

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

// Statements by their text, looked up without copying the text.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// At the end of a service: when no other service holds the lock (it is taken alone
// without waiting), the file is removed before it is let go; a service that opened it
// meanwhile sees it gone once it holds it (take_service_lock) and takes the new one.
void release_service_lock(int fd, const std::string& lock_path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(lock_path.c_str());
  ::close(fd);
}

class SqliteDatabase : public Database {
 public:
  SqliteDatabase(sqlite3* db, int lock_fd, std::string lock_path, int checkpoint_pages,
                 std::unique_ptr<SqliteCheckpointer> checkpointer)
      : db_(db),
        lock_fd_(lock_fd),
        lock_path_(std::move(lock_path)),
        checkpoint_pages_(checkpoint_pages),
        checkpointer_(std::move(checkpointer)) {
    sqlite3_wal_hook(db_, &SqliteDatabase::after_commit, this);
  }
  ~SqliteDatabase() override {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    sqlite_wal_flush(db_);
    // The other connection first: the last one to close copies the log and removes it.
    checkpointer_.reset();
    sqlite3_close(db_);
    if (lock_fd_ >= 0) release_service_lock(lock_fd_, lock_path_);
  }

  SqlStatus exec(std::string_view sql, std::span<const SqlValue> params,
                 std::vector<SqlRow>* rows) override {
    sqlite3_stmt* s = prepared(sql);
    if (!s) return fail(sqlite3_errcode(db_));
    // Every parameter is bound anew (a statement given fewer is cleared first), so the
    // texts are bound without a copy: they outlive the statement's steps.
    if (static_cast<int>(params.size()) < sqlite3_bind_parameter_count(s)) sqlite3_clear_bindings(s);
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (const auto* v = std::get_if<int64_t>(&params[i])) {
        sqlite3_bind_int64(s, at, *v);
      } else if (const auto* t = std::get_if<std::string>(&params[i])) {
        sqlite3_bind_text(s, at, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(s, at);
      }
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (!rows) continue;
      SqlRow row;
      const int n = sqlite3_column_count(s);
      row.reserve(static_cast<size_t>(n));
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
    if (rc != SQLITE_DONE) return fail(rc);
    // A statement in its own transaction: committed, so its log frames written out now.
    return sqlite3_get_autocommit(db_) ? flushed() : SqlStatus::Ok;
  }

  SqlStatus begin() override { return plain("BEGIN IMMEDIATE"); }
  // Done once the commit's frames are in the log file (in the OS, not yet on disk).
  SqlStatus commit() override {
    const SqlStatus st = plain("COMMIT");
    return st == SqlStatus::Ok ? flushed() : st;
  }
  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  std::string error() const override { return error_; }
  // Outside any transaction, when the caller has no answer waiting on it: the log copied
  // into the file once it holds checkpoint_pages_ new pages; with the checkpoint thread,
  // only the pages written during its pass, once it ended.
  void tidy() override {
    if (!sqlite3_get_autocommit(db_)) return;
    if (checkpointer_ ? !checkpointer_->take_done() : log_pages_ - copied_ < checkpoint_pages_)
      return;
    copy_log(db_, nullptr);
  }
  Dialect dialect() const override { return Dialect::Sqlite; }

 private:
  sqlite3_stmt* prepared(std::string_view sql) {
    auto it = cache_.find(sql);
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
  // The log's buffered frames written out; a write that failed fails the caller's step.
  SqlStatus flushed() {
    const int rc = sqlite_wal_flush(db_);
    if (rc == SQLITE_OK) return SqlStatus::Ok;
    error_ = std::string("the log could not be written: ") + sqlite3_errstr(rc);
    return SqlStatus::Failed;
  }
  SqlStatus fail(int rc) {
    error_ = sqlite3_errmsg(db_);
    const SqlStatus st = status_of(rc);
    return st == SqlStatus::Ok ? SqlStatus::Failed : st;
  }

  // After each commit: the log's pages (fewer than before: it started again). The
  // checkpoint thread is asked for a pass at the bound; a log twice the bound is copied
  // at once, for a caller that never tidies.
  static int after_commit(void* self, sqlite3* db, const char* name, int pages) {
    auto* me = static_cast<SqliteDatabase*>(self);
    if (pages < me->log_pages_) me->copied_ = 0;
    me->log_pages_ = pages;
    const int fresh = pages - me->copied_;
    if (me->checkpointer_ && fresh >= me->checkpoint_pages_) me->checkpointer_->ask();
    if (fresh >= 2 * me->checkpoint_pages_) me->copy_log(db, name);
    return SQLITE_OK;
  }
  // A passive checkpoint on this connection (busy while another one runs: nothing then).
  // The log starts again at the next write when every page of it reached the file.
  void copy_log(sqlite3* db, const char* name) {
    sqlite_wal_flush(db);
    if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) ==
        SQLITE_OK)
      copied_ = log_pages_;
  }

  sqlite3* db_;
  int lock_fd_;  // the service's lock beside the file (-1: none, an in-memory database)
  std::string lock_path_;
  int checkpoint_pages_;
  int log_pages_ = 0;  // the log's pages after the last commit
  int copied_ = 0;     // of them, in the file after the last checkpoint on this connection
  std::unique_ptr<SqliteCheckpointer> checkpointer_;  // null: checkpoints on this thread
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Database> open_sqlite_database(const std::string& path, std::string* error,
                                               int busy_ms) {
  SqliteOptions options;
  options.busy_ms = busy_ms;
  return open_sqlite_database(path, options, error);
}

int64_t sqlite_cache_kib(const SqliteOptions& options, int64_t file_bytes) {
  if (options.cache_kib > 0) return options.cache_kib;
  return std::max<int64_t>(64 * 1024, file_bytes / 1024 * 2);
}

namespace {

constexpr int64_t kMappedBytes = int64_t{1} << 32;  // SQLite caps it at its own limit
constexpr int kNewFilePageBytes = 2048;             // 4096 is SQLite's own
constexpr int64_t kLogKeptBytes = int64_t{128} << 20;  // more than the log at its bound

bool in_memory(const std::string& path) { return path.empty() || path == ":memory:"; }

// The lock every service takes on "PATH-lock": shared, or alone for an exclusive one.
// -1 with the reason when another process holds it the other way.
// The lock file is removed by the last service to end (release_service_lock), so a lock
// taken on a file no longer at the path holds nothing: it is let go and taken again on
// the file that is there now.
int take_service_lock(const std::string& lock, bool exclusive, std::string* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (error) *error = lock + ": " + std::strerror(errno);
      return -1;
    }
    const bool locked = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    struct stat held {}, there {};
    const bool current = ::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &there) == 0 &&
                         held.st_dev == there.st_dev && held.st_ino == there.st_ino;
    if (locked && current) return fd;
    ::close(fd);
    if (!current) continue;  // removed meanwhile by a service that ended
    break;
  }
  if (error)
    *error = exclusive ? "the database is in use by another process: an exclusive service "
                         "(--db-exclusive) must be its only user"
                       : "the database is held exclusively by another game-service "
                         "(--db-exclusive)";
  return -1;
}

}  // namespace

std::unique_ptr<Database> open_sqlite_database(const std::string& path,
                                               const SqliteOptions& options, std::string* error) {
  // SQLite counts every allocation under a lock of the whole library for figures the
  // service never reads: off, when SQLite is not yet started (refused harmlessly after).
  static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)uncounted;
  const bool memory = in_memory(path);
  const std::string lock_path = memory ? "" : path + "-lock";
  const int lock_fd = memory ? -1 : take_service_lock(lock_path, options.exclusive, error);
  if (!memory && lock_fd < 0) return nullptr;
  sqlite3* db = nullptr;
  auto give_up = [&](const char* reason) -> std::unique_ptr<Database> {
    if (error) *error = reason ? reason : db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    if (lock_fd >= 0) release_service_lock(lock_fd, lock_path);
    return nullptr;
  };
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      memory ? nullptr : options.vfs ? options.vfs : sqlite_wal_batch_vfs()) !=
      SQLITE_OK)
    return give_up(nullptr);
  std::error_code ec;
  const auto size = memory ? 0 : std::filesystem::file_size(path, ec);
  // With the write-ahead log every transaction is whole on disk or absent, also when
  // the process is killed; NORMAL leaves out only the fsync that guards a power cut.
  // Exclusive: set before the log is first used, so SQLite keeps its index in memory.
  std::string setup = options.exclusive ? "PRAGMA locking_mode=EXCLUSIVE; " : "";
  // A new file's pages: a command changes a few small rows on pages far apart, and the
  // log holds each changed page whole, so a smaller page writes (and sums) less. It
  // cannot change once the file is in WAL mode, so a file made before keeps its own.
  if (!memory && (ec || size == 0))
    setup += "PRAGMA page_size=" + std::to_string(kNewFilePageBytes) + "; ";
  setup += "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-" +
           std::to_string(sqlite_cache_kib(options, ec ? 0 : static_cast<int64_t>(size))) + ";";
  // SQLite's own checkpoint is off: it would run inside a commit, before the answers
  // that wait on it (tidy() and after_commit copy the log). The log is cut back to
  // kLogKeptBytes after a checkpoint. The savepoints' journal is kept in memory: in a
  // file, once one command had spilled it there (past 64 KiB), every page any later
  // command changed cost two more writes (its number, its content).
  setup +=
      " PRAGMA wal_autocheckpoint=0; PRAGMA journal_size_limit=" + std::to_string(kLogKeptBytes) +
      "; PRAGMA temp_store=MEMORY;";
  if (options.exclusive) setup += " PRAGMA mmap_size=" + std::to_string(kMappedBytes) + ";";
  // Exclusive: the lock is taken now and kept, so a process in the middle of a
  // transaction makes it fail at once.
  if (options.exclusive) setup += " BEGIN EXCLUSIVE; COMMIT;";
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    const std::string reason =
        options.exclusive && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            ? "the database is in use by another process: an exclusive service "
              "(--db-exclusive) must be its only user"
            : msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return give_up(reason.c_str());
  }
  sqlite3_busy_timeout(db, options.busy_ms);
  // A second connection for the checkpoint thread, beside a shared file's writer (an
  // exclusive connection's log index is its own).
  auto checkpointer = !memory && !options.exclusive && options.checkpoint_thread
                          ? SqliteCheckpointer::open(path)
                          : nullptr;
  return std::make_unique<SqliteDatabase>(db, lock_fd, lock_path, options.checkpoint_pages,
                                          std::move(checkpointer));
}

}  // namespace hs::service
