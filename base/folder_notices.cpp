#include "base/folder_notices.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>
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

// Every notice signal of every queue of the process: a drain compares it with what it
// had seen, so a signal of another queue costs one needless read, never a lost one.
std::atomic<uint64_t> g_notice_signals{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

void on_notice_signal(int) { g_notice_signals.fetch_add(1, std::memory_order_relaxed); }

// Installs the handler once per process; false when SIGIO already has another use.
bool notice_signal_ready() {
  static const bool ready = [] {
    struct sigaction old {};
    if (::sigaction(SIGIO, nullptr, &old) != 0) return false;
    const bool ours = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == on_notice_signal;
    if (!ours && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)) return false;
    struct sigaction action {};
    action.sa_handler = on_notice_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // an interrupted read or write goes on
    return ::sigaction(SIGIO, &action, nullptr) == 0;
  }();
  return ready;
}

// A number for the calling thread, never given to another one.
uint64_t this_thread_number() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t number = next.fetch_add(1);
  return number;
}

// Sends the queue's signal to the calling thread, and lets it through there.
bool signal_this_thread(int fd) {
  struct f_owner_ex owner {};
  owner.type = F_OWNER_TID;
  owner.pid = ::gettid();
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  return ::pthread_sigmask(SIG_UNBLOCK, &io, nullptr) == 0 && ::fcntl(fd, F_SETOWN_EX, &owner) == 0;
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
    if (fd_ < 0) {
      fd_ = -2;
    } else if (notice_signal_ready() && signal_this_thread(fd_) &&
               ::fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0) {
      signals_ = true;
      owner_ = this_thread_number();
      seen_ = g_notice_signals.load(std::memory_order_relaxed);  // nothing watched yet
    }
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

// Whether the queue may hold notices the last read did not take: a signal came since
// then, or the queue signals another thread (which it is now made to signal this one).
// A signal of this thread is handled before its syscall returns, so a notice queued
// before the read that brought this event cannot be missed.
bool FolderNotices::signalled_here() {
  if (!signals_) return true;
  const uint64_t thread = this_thread_number();
  if (owner_ != thread) {
    if (!signal_this_thread(fd_)) {
      signals_ = false;
      return true;
    }
    owner_ = thread;
  } else if (g_notice_signals.load(std::memory_order_relaxed) == seen_) {
    return false;
  }
  // Counted before the read: a notice after it bumps the count again.
  seen_ = g_notice_signals.load(std::memory_order_relaxed);
  return true;
}

void FolderNotices::drain(const std::function<void(const std::string& key)>& changed,
                          const std::function<void()>& lost) {
  if (fd_ < 0 || !signalled_here()) return;
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    ++reads_;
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
