// The file system as the writers and readers of data files need it: read a whole
// file, replace one atomically (at once or in steps), append, remove, list a folder,
// look at an entry, make folders. Every call says how it failed: the step, the path and
// the errno text. PosixFiles is the real file system; tests use a fake with chosen faults.
// Needs: nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hs {

struct FileError {
  std::string step;            // "open", "write", "fsync", "rename", "remove", ...
  std::filesystem::path path;  // the file the step failed for (a replacement: its final target)
  int code = 0;                // errno
  // "rename /run/幻枢/config.ini: No space left on device" (UTF-8, as the path is on disk).
  std::string text() const;
};

// The outcome of a call: ok, or the error it ended with. A call of Files must be
// looked at (nodiscard); the INI store built on them leaves that to its own callers.
class FileStatus {
 public:
  FileStatus() = default;
  FileStatus(FileError error) : error_(std::move(error)) {}
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const FileError& error() const { return *error_; }

 private:
  std::optional<FileError> error_;
};

// Which file a read found and in which state: device, inode, size and the change
// times in nanoseconds, taken from the very file that was read.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
};

// How a replacement treats what it finds at its path.
struct ReplaceOptions {
  // A symbolic link is followed to its final target (which is replaced, the link
  // staying); otherwise the link itself is replaced by the file.
  bool follow_links = true;
  // The mode of the new file; none: an existing file's mode, new_file_mode() for a new one.
  std::optional<uint32_t> mode;
  // Called once the new content is written and flushed, just before the rename; an
  // error gives up (the old file stays) and is the replacement's error.
  std::function<FileStatus()> before_rename;
  // Called with the stamp of the file the rename displaced (the two are swapped in one
  // step, where the file system can): an error puts that file back in its place, the
  // new content is not kept, and the error is the replacement's. A writer that planned
  // over one file sees a file put there by another in the last moment, and loses nothing.
  std::function<FileStatus(const FileStamp& displaced)> displaced;
};

// The mode a new file gets: 0666 without the bits of the process's umask (so a unit's
// UMask=0077 holds for every data file).
uint32_t new_file_mode();
// Whether the file holds a token or a key and is never more open than 0600, whatever
// mode it had or was given: config.ini and every copy of it beside it (config.ini.*).
bool holds_secrets(const std::filesystem::path& file);

// Produces the content of a replacement piece by piece through `write` (which says
// whether the piece was written); returns false to give up, leaving the old file.
using ContentWriter = std::function<bool(const std::function<bool(std::string_view)>& write)>;

// A replacement written in several steps, so that events can run between its pieces:
// nothing changes at the path until finish() renames the written content over it (with
// the checks and flushes of replace_with); destroyed unfinished, it removes its
// temporary and leaves the file as it was.
class StagedReplacement {
 public:
  virtual ~StagedReplacement() = default;
  // Adds a piece to the new content (its write-back to disk is started at once).
  [[nodiscard]] virtual FileStatus write(std::string_view piece) = 0;
  // Flushes what is written so far to disk (so that finish has little left to wait for).
  [[nodiscard]] virtual FileStatus flush() = 0;
  // Flushes the content, calls the options' before_rename, renames, flushes the folder.
  // Called once; after it the replacement is spent.
  [[nodiscard]] virtual FileStatus finish() = 0;
};

struct FileInfo {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  uint64_t size = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // The whole content into `out`; a missing file is the error ENOENT.
  [[nodiscard]] virtual FileStatus read(const std::filesystem::path& file, std::string& out) = 0;
  // The same with the stamp of the file read (links followed); a file that is not a
  // regular one is EINVAL, one larger than `max_bytes` EFBIG (nothing read).
  [[nodiscard]] virtual FileStatus read_stamped(const std::filesystem::path& file, std::string& out,
                                                FileStamp& stamp, uint64_t max_bytes) = 0;
  // Adds to `out` at most `max_bytes` of the file from `offset` on (fewer at its end),
  // with the stamp of the file read: a whole file read in pieces, the stamps compared.
  [[nodiscard]] virtual FileStatus read_part(const std::filesystem::path& file, uint64_t offset,
                                             size_t max_bytes, std::string& out,
                                             FileStamp& stamp) = 0;
  // Replaces the whole content in one step: a reader or a crash sees the old or the
  // new content, never a part. Written to a temporary file beside the target, flushed
  // to disk, renamed over it, the folder flushed. On failure the old file is whole and
  // no temporary is left (a content that gives up fails with ECANCELED).
  [[nodiscard]] virtual FileStatus replace_with(const std::filesystem::path& file,
                                                const ContentWriter& content,
                                                const ReplaceOptions& options) = 0;
  // The same replacement in steps: `out` is set when the temporary beside the target
  // could be made.
  [[nodiscard]] virtual FileStatus begin_replace(const std::filesystem::path& file,
                                                 const ReplaceOptions& options,
                                                 std::unique_ptr<StagedReplacement>& out) = 0;
  // replace_with of `data`, links followed, the mode kept.
  [[nodiscard]] FileStatus replace(const std::filesystem::path& file, std::string_view data);
  // Adds `data` at the end (creating the file, new_file_mode()); a failed append is cut back to
  // the old length. Not flushed to disk: for lists that may lose their latest lines.
  [[nodiscard]] virtual FileStatus append(const std::filesystem::path& file,
                                          std::string_view data) = 0;
  // Removes a file (a link itself, not its target) or an empty folder; a missing one is
  // no error.
  [[nodiscard]] virtual FileStatus remove(const std::filesystem::path& file) = 0;
  // Gives an entry (a link itself) another name on the same file system in one step,
  // replacing a file of that name.
  [[nodiscard]] virtual FileStatus rename(const std::filesystem::path& from,
                                          const std::filesystem::path& to) = 0;
  // Names of the entries of a folder, sorted.
  [[nodiscard]] virtual FileStatus list(const std::filesystem::path& dir,
                                        std::vector<std::string>& names) = 0;
  // What is at `path`, links followed; anything that cannot be looked at does not exist.
  virtual FileInfo stat(const std::filesystem::path& path) = 0;
  // Creates a folder and its missing parents; an existing folder is no error.
  [[nodiscard]] virtual FileStatus make_dirs(const std::filesystem::path& dir) = 0;
  // Gives a file (links followed) the permission bits `mode` (0755: a program).
  [[nodiscard]] virtual FileStatus set_mode(const std::filesystem::path& file, unsigned mode) = 0;
};

class PosixFiles : public Files {
 public:
  FileStatus read(const std::filesystem::path& file, std::string& out) override;
  FileStatus read_stamped(const std::filesystem::path& file, std::string& out, FileStamp& stamp,
                          uint64_t max_bytes) override;
  FileStatus read_part(const std::filesystem::path& file, uint64_t offset, size_t max_bytes,
                       std::string& out, FileStamp& stamp) override;
  FileStatus replace_with(const std::filesystem::path& file, const ContentWriter& content,
                          const ReplaceOptions& options) override;
  FileStatus begin_replace(const std::filesystem::path& file, const ReplaceOptions& options,
                           std::unique_ptr<StagedReplacement>& out) override;
  FileStatus append(const std::filesystem::path& file, std::string_view data) override;
  FileStatus remove(const std::filesystem::path& file) override;
  FileStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  FileStatus list(const std::filesystem::path& dir, std::vector<std::string>& names) override;
  FileInfo stat(const std::filesystem::path& path) override;
  FileStatus make_dirs(const std::filesystem::path& dir) override;
  FileStatus set_mode(const std::filesystem::path& file, unsigned mode) override;
};

// The file a write to `file` lands in: the final target of a chain of symbolic links
// (relative links read from the link's own folder), or `file` itself.
FileStatus resolve_links(const std::filesystem::path& file, std::filesystem::path& target);

}  // namespace hs
