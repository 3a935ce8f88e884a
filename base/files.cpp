#include "base/files.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace hs {
namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own bound on a chain of links

// Which file a stat found, in the terms of a FileStamp.
FileStamp stamp_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

constexpr mode_t kSecretMode = 0600;
// The files that hold the OneBot token and the link key, by name.
constexpr std::string_view kSecretFiles[] = {"config.ini"};

// The umask without changing it: from /proc (no window in which another thread would
// create files under a wrong mask); where /proc does not say, by setting and restoring it.
mode_t current_umask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The mode a file written at `target` ends with, given what it would otherwise be.
mode_t final_mode(const std::filesystem::path& target, mode_t mode) {
  return holds_secrets(target) ? (mode & kSecretMode) : mode;
}

FileError error_of(std::string step, const std::filesystem::path& path, int code) {
  return FileError{std::move(step), path, code};
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void flush_folder(const std::filesystem::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // The rename is in place and visible either way; a folder that cannot be flushed
  // (some file systems refuse) does not undo it.
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace

uint32_t new_file_mode() { return 0666 & ~current_umask(); }

bool holds_secrets(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  for (std::string_view secret : kSecretFiles)
    if (name == secret || (name.size() > secret.size() && name.starts_with(secret) &&
                           name[secret.size()] == '.'))
      return true;
  return false;
}

std::string FileError::text() const {
  return step + " " + path.string() + ": " + std::strerror(code);
}

FileStatus resolve_links(const std::filesystem::path& file, std::filesystem::path& target) {
  std::filesystem::path at = file;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return error_of("lstat", at, errno);
      target = at;  // a link to a file yet to be made names that file
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      target = at;
      return {};
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n < 0) return error_of("readlink", at, errno);
    if (static_cast<size_t>(n) >= link.size()) return error_of("readlink", at, ENAMETOOLONG);
    link.resize(static_cast<size_t>(n));
    std::filesystem::path next(link);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return error_of("readlink", file, ELOOP);
}

FileStatus PosixFiles::read(const std::filesystem::path& file, std::string& out) {
  FileStamp stamp;
  return read_stamped(file, out, stamp, UINT64_MAX);
}

FileStatus PosixFiles::read_stamped(const std::filesystem::path& file, std::string& out,
                                    FileStamp& stamp, uint64_t max_bytes) {
  out.clear();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_of("open", file, errno);
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0)
    refused = errno;
  else if (!S_ISREG(st.st_mode))
    refused = EINVAL;
  else if (static_cast<uint64_t>(st.st_size) > max_bytes)
    refused = EFBIG;
  if (refused) {
    ::close(fd);
    return error_of("read", file, refused);
  }
  stamp = stamp_of(st);
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      out.clear();
      return error_of("read", file, code);
    }
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) {  // grew while read
      ::close(fd);
      out.clear();
      return error_of("read", file, EFBIG);
    }
  }
  ::close(fd);
  return {};
}

FileStatus PosixFiles::read_part(const std::filesystem::path& file, uint64_t offset,
                                 size_t max_bytes, std::string& out, FileStamp& stamp) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_of("open", file, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return error_of("read", file, code);
  }
  stamp = stamp_of(st);
  const size_t at = out.size();
  out.resize(at + max_bytes);
  size_t got = 0;
  while (got < max_bytes) {
    ssize_t n = ::pread(fd, out.data() + at + got, max_bytes - got,
                        static_cast<off_t>(offset + got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      out.resize(at);
      return error_of("read", file, code);
    }
    got += static_cast<size_t>(n);
  }
  out.resize(at + got);
  ::close(fd);
  return {};
}

FileStatus Files::replace(const std::filesystem::path& file, std::string_view data) {
  return replace_with(
      file, [data](const std::function<bool(std::string_view)>& write) { return write(data); }, {});
}

namespace {

// The temporary beside the target, written piece by piece; its destructor removes it
// unless finish() renamed it.
class PosixStaged : public StagedReplacement {
 public:
  PosixStaged(std::filesystem::path target, std::filesystem::path dir, std::string temporary,
              int fd, ReplaceOptions options)
      : target_(std::move(target)),
        dir_(std::move(dir)),
        temporary_(std::move(temporary)),
        fd_(fd),
        options_(std::move(options)) {}
  ~PosixStaged() override {
    if (fd_ >= 0) ::close(fd_);
    if (!done_) ::unlink(temporary_.c_str());
  }

  FileStatus write(std::string_view piece) override {
    if (fd_ < 0 || done_) return error_of("write", target_, EBADF);
    if (!write_all(fd_, piece)) return error_of("write", target_, errno);
    // Write-back starts now, so that the flush at the end has little left to wait for.
    ::sync_file_range(fd_, written_, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
    written_ += static_cast<off_t>(piece.size());
    return {};
  }

  FileStatus flush() override {
    if (fd_ < 0 || done_) return error_of("fsync", target_, EBADF);
    if (::fsync(fd_) != 0) return error_of("fsync", target_, errno);
    return {};
  }

  FileStatus finish() override {
    if (fd_ < 0 || done_) return error_of("rename", target_, EBADF);
    std::optional<FileError> failed;
    if (::fsync(fd_) != 0) failed = error_of("fsync", target_, errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && !failed) failed = error_of("close", target_, errno);
    if (!failed && options_.before_rename)
      if (FileStatus go_on = options_.before_rename(); !go_on) failed = go_on.error();
    if (!failed) failed = swap_in();
    if (failed) return *failed;  // the destructor removes the temporary
    done_ = true;
    flush_folder(dir_);
    return {};
  }

 private:
  // The rename; with a look at what it displaced, the two swapped in one step and swapped
  // back when that is refused (a file system that cannot swap renames plainly).
  std::optional<FileError> swap_in() {
    if (options_.displaced &&
        ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) ==
            0) {
      struct stat st {};
      FileStatus verdict;
      if (::lstat(temporary_.c_str(), &st) == 0)
        verdict = options_.displaced(stamp_of(st));
      if (verdict) {
        ::unlink(temporary_.c_str());
        return std::nullopt;
      }
      if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) !=
          0) {
        // Nothing swaps back: the displaced file stays beside, under the temporary's name.
        done_ = true;
        return error_of("rename", target_, errno);
      }
      return verdict.error();
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
      return error_of("rename", target_, errno);
    return std::nullopt;
  }

  std::filesystem::path target_, dir_;
  std::string temporary_;
  int fd_;
  ReplaceOptions options_;
  off_t written_ = 0;
  bool done_ = false;
};

}  // namespace

FileStatus PosixFiles::begin_replace(const std::filesystem::path& file,
                                     const ReplaceOptions& options,
                                     std::unique_ptr<StagedReplacement>& out) {
  out.reset();
  std::filesystem::path target = file;
  if (options.follow_links)
    if (FileStatus resolved = resolve_links(file, target); !resolved) return resolved;
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temporary = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return error_of("create", target, errno);

  struct stat old {};
  mode_t mode = static_cast<mode_t>(new_file_mode());
  if (options.mode)
    mode = static_cast<mode_t>(*options.mode & 07777);
  else if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    mode = old.st_mode & 07777;
  mode = final_mode(target, mode);
  auto staged = std::make_unique<PosixStaged>(target, dir, std::move(temporary), fd, options);
  if (::fchmod(fd, mode) != 0) return error_of("chmod", target, errno);
  out = std::move(staged);
  return {};
}

FileStatus PosixFiles::replace_with(const std::filesystem::path& file, const ContentWriter& content,
                                    const ReplaceOptions& options) {
  std::unique_ptr<StagedReplacement> staged;
  if (FileStatus begun = begin_replace(file, options, staged); !begun) return begun;
  std::optional<FileError> failed;
  auto write = [&](std::string_view piece) {
    FileStatus written = staged->write(piece);
    if (!written && !failed) failed = written.error();
    return written.ok();
  };
  if (!content(write)) {
    if (failed) return *failed;
    std::filesystem::path target = file;
    if (options.follow_links) (void)resolve_links(file, target);
    return error_of("write", target, ECANCELED);
  }
  return staged->finish();
}

FileStatus PosixFiles::append(const std::filesystem::path& file, std::string_view data) {
  // open() applies the umask itself; a file holding secrets is created 0600 at most.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  holds_secrets(file) ? kSecretMode : 0666);
  if (fd < 0) return error_of("open", file, errno);
  struct stat before {};
  std::optional<FileError> failed;
  if (::fstat(fd, &before) != 0) {
    failed = error_of("stat", file, errno);
  } else if (const mode_t mode = before.st_mode & 07777;
             final_mode(file, mode) != mode && ::fchmod(fd, final_mode(file, mode)) != 0) {
    failed = error_of("chmod", file, errno);
  } else if (!write_all(fd, data)) {
    failed = error_of("write", file, errno);
    // No half line stays behind (best effort: the write already failed).
    [[maybe_unused]] int cut = ::ftruncate(fd, before.st_size);
  }
  if (::close(fd) != 0 && !failed) failed = error_of("close", file, errno);
  if (failed) return *failed;
  return {};
}

FileStatus PosixFiles::remove(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  if (errno == EISDIR && (::rmdir(file.c_str()) == 0 || errno == ENOENT)) return {};
  return error_of("remove", file, errno);
}

FileStatus PosixFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return error_of("rename", to, errno);
  return {};
}

FileStatus PosixFiles::list(const std::filesystem::path& dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return error_of("opendir", dir, errno);
  while (const dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return {};
}

FileInfo PosixFiles::stat(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode), S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)};
}

FileStatus PosixFiles::make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return error_of("mkdir", dir, ec.value());
  return {};
}

FileStatus PosixFiles::set_mode(const std::filesystem::path& file, unsigned mode) {
  if (::chmod(file.c_str(), static_cast<mode_t>(mode)) != 0) return error_of("chmod", file, errno);
  return {};
}

}  // namespace hs
