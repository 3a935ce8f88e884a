#include "sqlite_checkpointer.h"

namespace hs::service {
namespace {

constexpr int kMostPasses = 4;
constexpr int kShortTail = 500;  // pages: about 1 MB for the writer to copy

}  // namespace

std::unique_ptr<SqliteCheckpointer> SqliteCheckpointer::open(const std::string& path) {
  if (sqlite3_threadsafe() == 0) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // The fsyncs of a checkpoint are those of the writer's setting; the first read opens
  // the log (a checkpoint on a connection that never read the file would copy nothing).
  if (sqlite3_exec(db, "PRAGMA synchronous=NORMAL; SELECT COUNT(*) FROM sqlite_master;", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<SqliteCheckpointer>(new SqliteCheckpointer(db));
}

SqliteCheckpointer::SqliteCheckpointer(sqlite3* db) : db_(db), thread_([this] { run(); }) {}

SqliteCheckpointer::~SqliteCheckpointer() {
  {
    std::lock_guard lock(m_);
    state_ = State::Stopping;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close(db_);
}

bool SqliteCheckpointer::ask() {
  {
    std::lock_guard lock(m_);
    if (state_ != State::Idle) return false;
    state_ = State::Asked;
  }
  wake_.notify_one();
  return true;
}

bool SqliteCheckpointer::take_done() {
  std::lock_guard lock(m_);
  if (state_ != State::Done) return false;
  state_ = State::Idle;
  return true;
}

void SqliteCheckpointer::run() {
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [this] { return state_ == State::Asked || state_ == State::Stopping; });
    if (state_ == State::Stopping) return;
    lock.unlock();
    // Passes again while the pages written during the last one are many, so the
    // writer's own copy is short. Busy (another connection's checkpoint under way)
    // copies nothing: the writer's copy after the pass does the work then.
    for (int pass = 0; pass < kMostPasses; ++pass) {
      int log = 0, copied = 0;
      if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
              SQLITE_OK ||
          log - copied <= kShortTail)
        break;
    }
    lock.lock();
    if (state_ == State::Stopping) return;
    state_ = State::Done;
  }
}

}  // namespace hs::service
