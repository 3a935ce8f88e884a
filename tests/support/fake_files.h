// The real file system with faults on chosen paths, for tests of what a failed write
// or read does. A replace or append of a path set to fail returns the error of the
// chosen step (the errno text of a full disk, a refused rename, a failed flush) and
// leaves the disk as it was; a read set to fail says so (missing, EIO, cut short);
// every call is counted by kind.
#pragma once
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"

namespace hs::test {

class FakeFiles : public Files {
 public:
  enum class Step { kWrite, kFsync, kRename };

  // Every later replace or append of `file` fails at `step` with `code`.
  void fail(const std::filesystem::path& file, Step step, int code = ENOSPC);
  // Every later replace or append of any file fails (a full or read-only disk).
  void fail_all(Step step, int code = ENOSPC);
  // Every later read of `file` fails with `code` (ENOENT: as if missing; EIO: a disk fault).
  void fail_read(const std::filesystem::path& file, int code = EIO);
  // Every later read of `file` stops with EIO after its first `bytes` bytes, which are
  // left in the output (a caller that ignores the error sees a cut file).
  void cut_read(const std::filesystem::path& file, size_t bytes);
  void heal();
  // Called with the target of every replacement once its content is written, just before
  // its rename: a second writer between a read and the rename.
  std::function<void(const std::filesystem::path&)> before_rename;
  // Calls so far of one kind: "read", "replace" (replace_with), "append", "remove", "rename",
  // "list", "stat", "make_dirs", "set_mode".
  int count(const std::string& kind) const;

  FileStatus read(const std::filesystem::path& file, std::string& out) override;
  // Counted as "read"; the read faults apply to it too.
  FileStatus read_stamped(const std::filesystem::path& file, std::string& out, FileStamp& stamp,
                          uint64_t max_bytes) override;
  // Counted as "read"; a read fault fails it (a cut read: the bytes past the cut are not there).
  FileStatus read_part(const std::filesystem::path& file, uint64_t offset, size_t max_bytes,
                       std::string& out, FileStamp& stamp) override;
  FileStatus replace_with(const std::filesystem::path& file, const ContentWriter& content,
                          const ReplaceOptions& options) override;
  // Counted as "replace"; a fault at kWrite fails the start, one at kFsync or kRename
  // the finish; before_rename is called at the finish.
  FileStatus begin_replace(const std::filesystem::path& file, const ReplaceOptions& options,
                           std::unique_ptr<StagedReplacement>& out) override;
  FileStatus append(const std::filesystem::path& file, std::string_view data) override;
  FileStatus remove(const std::filesystem::path& file) override;
  // A fault set for `from` at kRename fails a rename of it too.
  FileStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  FileStatus list(const std::filesystem::path& dir, std::vector<std::string>& names) override;
  FileInfo stat(const std::filesystem::path& path) override;
  FileStatus make_dirs(const std::filesystem::path& dir) override;
  // Counted as "set_mode"; a fault set for `file` at kRename fails it too (a read-only
  // folder refuses both).
  FileStatus set_mode(const std::filesystem::path& file, unsigned mode) override;

 private:
  struct Fault {
    Step step;
    int code;
  };
  // The fault set for `file`, or null.
  const Fault* fault_of(const std::filesystem::path& file) const;

  PosixFiles real_;
  std::map<std::string, Fault> faults_;  // by lexically normal path
  std::optional<Fault> everywhere_;
  struct ReadFault {
    int code;
    std::optional<size_t> keep;  // a cut read: the bytes delivered before the error
  };
  std::map<std::string, ReadFault> read_faults_;
  std::map<std::string, int> counts_;
};

}  // namespace hs::test
