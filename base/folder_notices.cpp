#include "base/folder_notices.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string_view>

namespace hs {
namespace {

// ext4, XFS, Btrfs, tmpfs, overlay, F2FS.
bool local_file_system(const struct statfs& fs) {
  constexpr unsigned long kLocal[] = {0xEF53,     0x58465342, 0x9123683E,
                                      0x01021994, 0x794C7630, 0xF2F52010};
  for (unsigned long magic : kLocal)
    if (static_cast<unsigned long>(fs.f_type) == magic) return true;
  return false;
}

constexpr uint32_t kWatched = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderNotices::~FolderNotices() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderNotices::watch(const std::filesystem::path& file, const std::string& key) {
  if (fd_ == -1) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) fd_ = -2;
  }
  if (fd_ < 0) return false;
  const std::string folder =
      file.has_parent_path() ? file.parent_path().native() : std::string(".");
  auto it = folder_watch_.find(folder);
  if (it == folder_watch_.end()) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;  // no folder (yet): tried again later
    const int wd = local_file_system(fs) ? ::inotify_add_watch(fd_, folder.c_str(), kWatched) : -1;
    it = folder_watch_.emplace(folder, wd < 0 ? -1 : wd).first;
  }
  if (it->second < 0) return false;
  auto& files = watched_[it->second];
  for (const auto& [name, k] : files)
    if (k == key) return true;
  files.emplace_back(file.filename().native(), key);
  return true;
}

void FolderNotices::drain(const std::function<void(const std::string& key)>& changed,
                          const std::function<void()>& lost) {
  if (fd_ < 0) return;
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        lost();
        continue;
      }
      auto w = watched_.find(e->wd);
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // The folder itself went away or moved: its path is watched anew at the next look.
        if (w != watched_.end()) {
          for (const auto& [name, key] : w->second) changed(key);
          watched_.erase(w);
        }
        for (auto f = folder_watch_.begin(); f != folder_watch_.end();)
          f = f->second == e->wd ? folder_watch_.erase(f) : std::next(f);
        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, e->wd);
        continue;
      }
      if (w == watched_.end() || e->len == 0) continue;
      const std::string_view name(e->name);
      for (const auto& [file, key] : w->second)
        if (file == name) changed(key);
    }
  }
}

}  // namespace hs
