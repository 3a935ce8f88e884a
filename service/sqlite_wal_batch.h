// A SQLite VFS over the default one that writes a transaction's log frames with few
// system calls: SQLite writes each frame of the write-ahead log as two writes (its
// header, then its page); here consecutive writes to a log file are gathered in a buffer
// of the file and written as one run. The run is written when a write does not follow
// it, when it would pass kWalRunBytes, at a commit's last frame (so a failed write fails the
// COMMIT before the commit is published), before any other call on the log file, and
// when SQLite publishes the log's index or takes a lock through the database file. Every
// other file and call passes through unchanged; the bytes in the files are SQLite's own.
// A write that fails where SQLite cannot be told (publishing the index) is kept on the
// file and returned by the next write, sync or sqlite_wal_flush.
// Needs: SQLite.
#pragma once
#include <sqlite3.h>

namespace hs::service {

// Runs end at this size: the default VFS writes at most this many bytes in one call
// (more is split, and a multiple of 128 KiB is refused as a full disk).
constexpr int kWalRunBytes = (128 << 10) - 1;

// How a run reaches the file: `file` is the wrapped file (the default VFS's own), the
// answer SQLite's result code. The default is the wrapped file's xWrite (one pwrite).
using WalRunWrite = int (*)(sqlite3_file* file, const void* bytes, int n, sqlite3_int64 offset);

// The name of the batching VFS (registered at the first call, not as the default).
const char* sqlite_wal_batch_vfs();

// Registers (once per name) a batching VFS that writes runs through `write`; its name.
// For tests that count or fail the writes.
const char* register_sqlite_wal_batch_vfs(const char* name, WalRunWrite write);

// Writes out the buffered run of the connection's log. SQLITE_OK, or the error of this
// write or of an earlier one SQLite was not told of (then forgotten). A connection not
// opened through a batching VFS, or without a log, answers SQLITE_OK.
int sqlite_wal_flush(sqlite3* db);

}  // namespace hs::service
