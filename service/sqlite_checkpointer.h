// Copies a SQLite file's write-ahead log into the file on a thread of its own, over a
// second connection, so the thread that writes never waits for the pages' copy or the
// file's fsync. A pass copies what the log holds when it starts (a passive checkpoint:
// it waits for nobody and blocks nobody); the writer then copies the few pages written
// meanwhile itself (short), after which the log starts again from its beginning.
// Needs: SQLite built for threads, a file database in WAL mode shared with its writer
// (not locking_mode=EXCLUSIVE, whose log index only the one connection sees).
#pragma once
#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hs::service {

class SqliteCheckpointer {
 public:
  // Null when the file cannot be opened a second time or SQLite has no threads.
  static std::unique_ptr<SqliteCheckpointer> open(const std::string& path);
  ~SqliteCheckpointer();  // waits for a pass under way
  SqliteCheckpointer(const SqliteCheckpointer&) = delete;
  SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;

  // A pass asked for when none is asked or under way; false otherwise.
  bool ask();
  // The pass asked for has ended (the writer's turn to copy the rest): taken, so the
  // next ask() starts a new one.
  bool take_done();

 private:
  explicit SqliteCheckpointer(sqlite3* db);
  void run();

  enum class State { Idle, Asked, Done, Stopping };
  sqlite3* db_;
  std::mutex m_;
  std::condition_variable wake_;
  State state_ = State::Idle;
  std::thread thread_;
};

}  // namespace hs::service
