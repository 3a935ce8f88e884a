#include "sqlite_wal_batch.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hs::service {
namespace {

struct LogState;

// The log files open in this process on one database, and the lock over their runs: the
// database file's index calls write them out, and several connections share a database.
struct Group {
  std::mutex mu;
  std::vector<LogState*> logs;
};

struct LogState {
  std::shared_ptr<Group> group;
  sqlite3_file* real = nullptr;
  WalRunWrite write = nullptr;
  std::vector<unsigned char> run;
  sqlite3_int64 run_at = 0;
  sqlite3_int64 end = 0;          // where the bytes written to the log end
  bool commit_page_next = false;  // the last write was a new commit frame's header
  int kept = SQLITE_OK;           // a failed write SQLite has not been told of
};

struct BatchVfs {
  sqlite3_vfs vfs;
  sqlite3_vfs* real;
  WalRunWrite write;
  std::string name;
};

// The file SQLite holds: ours, then the wrapped one's bytes right after it.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  LogState* log;                  // a log file
  std::shared_ptr<Group>* of_db;  // a database file: the group of its logs
};
static_assert(sizeof(File) % alignof(std::max_align_t) == 0);  // the wrapped file's alignment

// A frame's header in the log: page number, database size after a commit (0 in every
// other frame), salts and checksums.
constexpr int kFrameHeaderBytes = 24;

int default_write(sqlite3_file* file, const void* bytes, int n, sqlite3_int64 offset) {
  return file->pMethods->xWrite(file, bytes, n, offset);
}

std::shared_ptr<Group> group_of(std::string_view db_name) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::weak_ptr<Group>> groups;
  std::lock_guard lock(mu);
  auto& weak = groups[std::string(db_name)];
  auto group = weak.lock();
  if (!group) weak = group = std::make_shared<Group>();
  return group;
}

// With the group's lock held. The run written out; its error kept until reported.
int flush(LogState& log) {
  log.commit_page_next = false;
  if (log.run.empty()) return SQLITE_OK;
  const int rc = log.write(log.real, log.run.data(), static_cast<int>(log.run.size()), log.run_at);
  log.run.clear();
  if (rc != SQLITE_OK && log.kept == SQLITE_OK) log.kept = rc;
  return rc;
}

// The kept error, now told to SQLite.
int take_kept(LogState& log) {
  const int rc = log.kept;
  log.kept = SQLITE_OK;
  return rc;
}

int flush_group(Group& group) {
  int rc = SQLITE_OK;
  std::lock_guard lock(group.mu);
  for (LogState* log : group.logs)
    if (const int r = flush(*log); r != SQLITE_OK && rc == SQLITE_OK) rc = r;
  return rc;
}

int log_write(LogState& log, const void* bytes, int n, sqlite3_int64 offset) {
  std::lock_guard lock(log.group->mu);
  if (const int rc = take_kept(log); rc != SQLITE_OK) return rc;
  const bool follows =
      !log.run.empty() && offset == log.run_at + static_cast<sqlite3_int64>(log.run.size());
  const bool page_of_commit = log.commit_page_next && follows;
  if (!follows || log.run.size() + static_cast<size_t>(n) > kWalRunBytes) {
    if (flush(log) != SQLITE_OK) return take_kept(log);
  }
  // A new log generation starts with its header at 0: the old frames' end no longer counts.
  if (offset == 0) log.end = 0;
  const sqlite3_int64 end_before = log.end;
  log.end = std::max(log.end, offset + n);
  if (n > kWalRunBytes) return log.write(log.real, bytes, n, offset);
  if (log.run.empty()) {
    log.run_at = offset;
    if (log.run.capacity() == 0) log.run.reserve(kWalRunBytes);
  }
  const auto* p = static_cast<const unsigned char*>(bytes);
  log.run.insert(log.run.end(), p, p + n);
  // A commit is published right after its frames are written, where a failed write could
  // no longer fail the commit: its last frame is written out at once, and the error
  // returned from here.
  if (page_of_commit) return flush(log) == SQLITE_OK ? SQLITE_OK : take_kept(log);
  const bool commit_header = n == kFrameHeaderBytes && (p[4] | p[5] | p[6] | p[7]) != 0;
  if (commit_header) {
    // A header rewritten over a frame already whole in the log (new checksums) is the
    // commit's last write; a new one is followed by its page.
    if (offset + n < end_before) return flush(log) == SQLITE_OK ? SQLITE_OK : take_kept(log);
    log.commit_page_next = true;
  }
  return SQLITE_OK;
}

File* file_of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
const sqlite3_io_methods* real_methods(File* f) { return f->real->pMethods; }

// Before a call on a log file: its run written out. `reports`: the call's answer carries
// the error to SQLite (else it is kept for the next write, sync or flush).
int before_call(File* f, bool reports) {
  if (!f->log) return SQLITE_OK;
  std::lock_guard lock(f->log->group->mu);
  flush(*f->log);
  return reports ? take_kept(*f->log) : SQLITE_OK;
}

int x_close(sqlite3_file* file) {
  File* f = file_of(file);
  int kept = SQLITE_OK;
  if (f->log) {
    {
      std::lock_guard lock(f->log->group->mu);
      flush(*f->log);
      kept = take_kept(*f->log);
      auto& logs = f->log->group->logs;
      logs.erase(std::remove(logs.begin(), logs.end(), f->log), logs.end());
    }
    delete f->log;
    f->log = nullptr;
  }
  delete f->of_db;
  f->of_db = nullptr;
  const int rc = real_methods(f)->xClose(f->real);
  return kept != SQLITE_OK ? kept : rc;
}

int x_read(sqlite3_file* file, void* out, int n, sqlite3_int64 offset) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  return real_methods(f)->xRead(f->real, out, n, offset);
}

int x_write(sqlite3_file* file, const void* bytes, int n, sqlite3_int64 offset) {
  File* f = file_of(file);
  if (f->log) return log_write(*f->log, bytes, n, offset);
  return real_methods(f)->xWrite(f->real, bytes, n, offset);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  if (f->log) {
    std::lock_guard lock(f->log->group->mu);
    f->log->end = std::min(f->log->end, size);
  }
  return real_methods(f)->xTruncate(f->real, size);
}

int x_sync(sqlite3_file* file, int flags) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  return real_methods(f)->xSync(f->real, flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  return real_methods(f)->xFileSize(f->real, size);
}

int x_lock(sqlite3_file* file, int level) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  return real_methods(f)->xLock(f->real, level);
}

int x_unlock(sqlite3_file* file, int level) {
  File* f = file_of(file);
  before_call(f, false);
  return real_methods(f)->xUnlock(f->real, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  return real_methods(f)->xCheckReservedLock(f->real, out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  return real_methods(f)->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) {
  File* f = file_of(file);
  before_call(f, false);
  return real_methods(f)->xSectorSize(f->real);
}

int x_device_characteristics(sqlite3_file* file) {
  File* f = file_of(file);
  before_call(f, false);
  return real_methods(f)->xDeviceCharacteristics(f->real);
}

int x_shm_map(sqlite3_file* file, int page, int page_bytes, int extend, void volatile** out) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  if (real_methods(f)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real_methods(f)->xShmMap(f->real, page, page_bytes, extend, out);
}

// The database file's index calls: the logs' frames reach the file before the index
// that names them is published or a lock changes hands.
int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  File* f = file_of(file);
  before_call(f, false);
  if (f->of_db) flush_group(**f->of_db);
  if (real_methods(f)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real_methods(f)->xShmLock(f->real, offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file) {
  File* f = file_of(file);
  before_call(f, false);
  if (f->of_db) flush_group(**f->of_db);
  if (real_methods(f)->iVersion >= 2) real_methods(f)->xShmBarrier(f->real);
}

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
  File* f = file_of(file);
  before_call(f, false);
  if (real_methods(f)->iVersion < 2) return SQLITE_OK;
  return real_methods(f)->xShmUnmap(f->real, delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int n, void** out) {
  File* f = file_of(file);
  if (const int rc = before_call(f, true); rc != SQLITE_OK) return rc;
  if (real_methods(f)->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return real_methods(f)->xFetch(f->real, offset, n, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  File* f = file_of(file);
  before_call(f, false);
  if (real_methods(f)->iVersion < 3) return SQLITE_OK;
  return real_methods(f)->xUnfetch(f->real, offset, p);
}

const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

BatchVfs* batch_of(sqlite3_vfs* vfs) { return static_cast<BatchVfs*>(vfs->pAppData); }
sqlite3_vfs* real_of(sqlite3_vfs* vfs) { return batch_of(vfs)->real; }

int v_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = file_of(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->log = nullptr;
  f->of_db = nullptr;
  sqlite3_vfs* real = real_of(vfs);
  const int rc = real->xOpen(real, name, f->real, flags, out_flags);
  if (f->real->pMethods) f->base.pMethods = &kMethods;
  if (rc != SQLITE_OK || !name) return rc;
  try {
    std::string_view db_name = name;
    if (flags & SQLITE_OPEN_WAL) {
      constexpr std::string_view kSuffix = "-wal";
      if (db_name.ends_with(kSuffix)) db_name.remove_suffix(kSuffix.size());
      auto log = std::make_unique<LogState>();
      log->group = group_of(db_name);
      log->real = f->real;
      log->write = batch_of(vfs)->write;
      std::lock_guard lock(log->group->mu);
      log->group->logs.push_back(log.get());
      f->log = log.release();
    } else if (flags & SQLITE_OPEN_MAIN_DB) {
      f->of_db = new std::shared_ptr<Group>(group_of(db_name));
    }
  } catch (...) {
    real_methods(f)->xClose(f->real);
    f->base.pMethods = nullptr;
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int v_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return real_of(vfs)->xDelete(real_of(vfs), name, sync_dir);
}
int v_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_of(vfs)->xAccess(real_of(vfs), name, flags, out);
}
int v_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return real_of(vfs)->xFullPathname(real_of(vfs), name, n, out);
}
void* v_dl_open(sqlite3_vfs* vfs, const char* name) {
  return real_of(vfs)->xDlOpen(real_of(vfs), name);
}
void v_dl_error(sqlite3_vfs* vfs, int n, char* out) {
  real_of(vfs)->xDlError(real_of(vfs), n, out);
}
void (*v_dl_sym(sqlite3_vfs* vfs, void* lib, const char* sym))(void) {
  return real_of(vfs)->xDlSym(real_of(vfs), lib, sym);
}
void v_dl_close(sqlite3_vfs* vfs, void* lib) { real_of(vfs)->xDlClose(real_of(vfs), lib); }
int v_randomness(sqlite3_vfs* vfs, int n, char* out) {
  return real_of(vfs)->xRandomness(real_of(vfs), n, out);
}
int v_sleep(sqlite3_vfs* vfs, int us) { return real_of(vfs)->xSleep(real_of(vfs), us); }
int v_current_time(sqlite3_vfs* vfs, double* out) {
  return real_of(vfs)->xCurrentTime(real_of(vfs), out);
}
int v_get_last_error(sqlite3_vfs* vfs, int n, char* out) {
  return real_of(vfs)->xGetLastError(real_of(vfs), n, out);
}
int v_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_of(vfs)->xCurrentTimeInt64(real_of(vfs), out);
}
int v_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return real_of(vfs)->xSetSystemCall(real_of(vfs), name, call);
}
sqlite3_syscall_ptr v_get_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_of(vfs)->xGetSystemCall(real_of(vfs), name);
}
const char* v_next_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_of(vfs)->xNextSystemCall(real_of(vfs), name);
}

}  // namespace

const char* register_sqlite_wal_batch_vfs(const char* name, WalRunWrite write) {
  static std::mutex mu;
  static std::unordered_map<std::string, BatchVfs*> registered;  // for the process's life
  std::lock_guard lock(mu);
  if (auto it = registered.find(name); it != registered.end()) return it->second->name.c_str();
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (!real || real->iVersion < 3) return nullptr;
  auto* batch = new BatchVfs{};
  batch->real = real;
  batch->write = write ? write : default_write;
  batch->name = name;
  sqlite3_vfs& v = batch->vfs;
  v.iVersion = 3;
  v.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
  v.mxPathname = real->mxPathname;
  v.zName = batch->name.c_str();
  v.pAppData = batch;
  v.xOpen = v_open;
  v.xDelete = v_delete;
  v.xAccess = v_access;
  v.xFullPathname = v_full_pathname;
  v.xDlOpen = v_dl_open;
  v.xDlError = v_dl_error;
  v.xDlSym = v_dl_sym;
  v.xDlClose = v_dl_close;
  v.xRandomness = v_randomness;
  v.xSleep = v_sleep;
  v.xCurrentTime = v_current_time;
  v.xGetLastError = v_get_last_error;
  v.xCurrentTimeInt64 = v_current_time_int64;
  v.xSetSystemCall = v_set_system_call;
  v.xGetSystemCall = v_get_system_call;
  v.xNextSystemCall = v_next_system_call;
  if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) {
    delete batch;
    return nullptr;
  }
  registered.emplace(batch->name, batch);
  return batch->name.c_str();
}

const char* sqlite_wal_batch_vfs() {
  static const char* const name = register_sqlite_wal_batch_vfs("hs-wal-batch", nullptr);
  return name;
}

int sqlite_wal_flush(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK || !file ||
      file->pMethods != &kMethods)
    return SQLITE_OK;
  LogState* log = file_of(file)->log;
  if (!log) return SQLITE_OK;
  std::lock_guard lock(log->group->mu);
  flush(*log);
  return take_kept(*log);
}

}  // namespace hs::service
