// Change notices of the folders of files (inotify): which of the files registered may
// have changed since the last look. Only folders on local file systems, whose every
// change passes the kernel's notices; a folder that moves or goes away is watched anew
// at its path the next time one of its files is registered. The notice queue signals
// (SIGIO) the thread that last drained it whenever a notice comes, and a drain reads the
// queue only when a signal came since its last read: a notice queued before that thread's
// syscall (the read of the next event) returns is always seen, without a read per drain.
// Where SIGIO is not ours to take (another handler, ignored), every drain reads.
// Needs: nothing (the kernel's notices; without them nothing is watched).
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hs {

class FolderNotices {
 public:
  FolderNotices() = default;
  ~FolderNotices();
  FolderNotices(const FolderNotices&) = delete;
  FolderNotices& operator=(const FolderNotices&) = delete;

  // Watches the folder of `file` and registers it under `key`; call it before looking
  // at the file, so every later change is reported. False when changes there cannot
  // be seen this way (no notices, no such folder, not a local file system).
  bool watch(const std::filesystem::path& file, const std::string& key);
  // Reads the notices that came since the last call: `changed(key)` for each
  // registered file they may touch, `lost()` when notices were dropped. No syscall
  // when no notice has come since the last drain on the same thread.
  void drain(const std::function<void(const std::string& key)>& changed,
             const std::function<void()>& lost);
  // Reads of the notice queue so far, for tests and benchmarks.
  size_t read_count() const { return reads_; }

 private:
  bool signalled_here();

  int fd_ = -1;           // -2 once the notices turned out to be unavailable
  bool signals_ = false;  // the queue signals its owner thread
  uint64_t owner_ = 0;    // that thread (its number in this process), 0: none yet
  uint64_t seen_ = 0;     // signals counted up to the last read
  size_t reads_ = 0;
  std::unordered_map<std::string, int> folder_watch_;  // folder -> watch, -1: not watchable
  std::unordered_map<int, std::vector<std::pair<std::string, std::string>>>
      watched_;  // watch -> (name, key)
};

}  // namespace hs
