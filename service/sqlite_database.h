// The game's database in one SQLite file (created when missing): the write-ahead log,
// each statement prepared once and reused, a transaction that takes the write lock at
// its start, a page cache sized for the file, 2 KiB pages in a file it makes (one made
// before keeps its own). Busy or locked answers come back as
// SqlStatus::Retry. Every service on the file holds a lock on "PATH-lock" beside it, shared,
// or alone when it is the file's only user (exclusive: SQLite's lock is then taken once
// and held, without shared memory, and pages are read through memory mapping).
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

struct SqliteOptions {
  int busy_ms = 2000;
  // The page cache's ceiling in KiB; 0: twice the file's size, at least 64 MiB.
  int64_t cache_kib = 0;
  // The service is the file's only user; refused (null with the reason) while another
  // process has it open.
  bool exclusive = false;
  // The log is copied into the file (a checkpoint: the pages, one fsync) by tidy() once
  // it holds this many pages, or at the commit that makes it twice as long: a page
  // written by many commits is copied once, and the fsync paid rarely.
  int checkpoint_pages = 40000;  // about 80 MB of log
  // A file shared with other processes (not exclusive): the log is copied on a thread of
  // its own over a second connection, and tidy() copies only what was written meanwhile.
  bool checkpoint_thread = true;
  // The SQLite VFS a file is opened through; null: the one that writes a commit's log
  // frames in few calls (sqlite_wal_batch.h). Tests name one that counts or fails writes.
  const char* vfs = nullptr;
};
std::unique_ptr<Database> open_sqlite_database(const std::string& path,
                                               const SqliteOptions& options, std::string* error);

// The ceiling of the page cache in KiB the options give for a file of `file_bytes`.
int64_t sqlite_cache_kib(const SqliteOptions& options, int64_t file_bytes);

}  // namespace hs::service
