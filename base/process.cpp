#include "base/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace hs {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait without a pidfd looks again.
constexpr int kPollStepMs = 5;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int ms_left(Clock::time_point until) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

ExitStatus decode(int raw) {
  ExitStatus s;
  s.raw = raw;
  s.exited = WIFEXITED(raw);
  s.code = s.exited ? WEXITSTATUS(raw) : -1;
  s.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return s;
}

ProcessError fail(std::string step, const std::filesystem::path& what, int code) {
  return {std::move(step), what.string(), code};
}

// The descriptors the child gets on 0, 1 and 2, opened here so that a failure names
// its file; the caller's ends of the pipes. Everything is close-on-exec.
struct Streams {
  int child_fd[3] = {-1, -1, -1};  // -1: inherited
  bool owned[3] = {false, false, false};
  int caller_fd[3] = {-1, -1, -1};
  bool err_to_out = false;

  ~Streams() {
    for (int i = 0; i < 3; ++i) {
      if (owned[i]) close_fd(child_fd[i]);
      close_fd(caller_fd[i]);
    }
  }
  void close_child_ends() {
    for (int i = 0; i < 3; ++i)
      if (owned[i]) close_fd(child_fd[i]);
  }

  ProcessStatus set(int target, const Stream& s) {
    switch (s.kind) {
      case Stream::Kind::Inherit:
        return {};
      case Stream::Kind::Output:
        if (target != STDERR_FILENO) return fail("stream", "output", EINVAL);
        err_to_out = true;
        return {};
      case Stream::Kind::Descriptor:
        if (s.fd < 0) return fail("stream", "descriptor", EBADF);
        if (s.fd == target) return {};  // already where it goes
        if (s.fd <= STDERR_FILENO) {
          // A standard descriptor of the caller may be replaced in the child before it
          // is duplicated: a copy above them keeps what the caller has there.
          const int copy = ::fcntl(s.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
          if (copy < 0) return fail("stream", "descriptor", errno);
          child_fd[target] = copy;
          owned[target] = true;
          return {};
        }
        child_fd[target] = s.fd;
        return {};
      case Stream::Kind::Null:
      case Stream::Kind::File: {
        const std::filesystem::path path = s.kind == Stream::Kind::Null ? "/dev/null" : s.file;
        const int flags = target == STDIN_FILENO
                              ? O_RDONLY
                              : O_WRONLY | O_CREAT | (s.append ? O_APPEND : O_TRUNC);
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0) return fail("open", path, errno);
        child_fd[target] = fd;
        owned[target] = true;
        return {};
      }
      case Stream::Kind::Pipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe", "", errno);
        const bool child_reads = target == STDIN_FILENO;
        child_fd[target] = child_reads ? ends[0] : ends[1];
        owned[target] = true;
        caller_fd[target] = child_reads ? ends[1] : ends[0];
        return {};
      }
    }
    return fail("stream", "", EINVAL);
  }
};

// The caller's environment without `unset`, with `additions` put in (a name given
// there replaces it).
std::vector<std::string> merged_environment(const std::vector<std::string>& additions,
                                            const std::vector<std::string>& unset) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> words;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced =
        std::any_of(additions.begin(), additions.end(),
                    [&](const std::string& a) { return name_of(a) == name_of(entry); }) ||
        std::find(unset.begin(), unset.end(), name_of(entry)) != unset.end();
    if (!replaced) words.emplace_back(entry);
  }
  words.insert(words.end(), additions.begin(), additions.end());
  return words;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn: everything but a parent-death signal and another user.
int spawn(const Launch& launch, const Streams& streams, char** argv, char** envp, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int target = 0; target < 3; ++target)
    if (streams.child_fd[target] >= 0)
      posix_spawn_file_actions_adddup2(&actions, streams.child_fd[target], target);
  if (streams.err_to_out) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const std::string dir = launch.dir.string();
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (launch.new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const int rc = launch.search_path ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv, envp)
                                    : ::posix_spawn(&pid, argv[0], &actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// fork and exec, for a child that must end with the caller or run as another user
// (prctl and setuid have no spawn action).
// The child makes only async-signal-safe calls; an exec failure comes back on a pipe.
int fork_exec(const Launch& launch, const Streams& streams, char** argv, char** envp, pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const std::string dir = launch.dir.string();
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid == 0) {
    int code = 0;
    for (int target = 0; target < 3 && code == 0; ++target)
      if (streams.child_fd[target] >= 0 && ::dup2(streams.child_fd[target], target) < 0)
        code = errno;
    if (code == 0 && streams.err_to_out && ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) code = errno;
    if (code == 0 && launch.user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(launch.user->gid) != 0 ||
         ::setuid(launch.user->uid) != 0))
      code = errno;
    if (code == 0 && !dir.empty() && ::chdir(dir.c_str()) != 0)
      code = errno;  // as the user it runs as
    if (code == 0 && launch.new_session && ::setsid() < 0) code = errno;
    if (code == 0 && launch.parent_death_signal != 0) {
      if (::prctl(PR_SET_PDEATHSIG, launch.parent_death_signal) != 0) code = errno;
      if (code == 0 && ::getppid() != parent) ::_exit(127);  // the caller ended before the prctl
    }
    if (code == 0) {
      if (launch.search_path)
        ::execvpe(argv[0], argv, envp);
      else
        ::execve(argv[0], argv, envp);
      code = errno;
    }
    (void)!::write(report[1], &code, sizeof code);
    ::_exit(127);
  }
  const int fork_error = pid < 0 ? errno : 0;
  ::close(report[1]);
  if (fork_error != 0) {
    ::close(report[0]);
    return fork_error;
  }
  int code = 0;
  ssize_t n;
  while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof code)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return code;
  }
  return 0;
}

}  // namespace

std::string ProcessError::text() const {
  std::string out = step;
  if (!program.empty()) out += " " + program;
  return out + ": " + std::strerror(code);
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_all();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() { close_all(); }

void Child::close_all() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  close_fd(pidfd_);
}

void Child::close_input() { close_fd(in_); }
void Child::close_output() { close_fd(out_); }

std::optional<ExitStatus> Child::poll_exit() {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == pid_) {
    status_ = decode(raw);
    close_fd(pidfd_);
  } else if (r < 0) {
    status_ = ExitStatus{};  // no longer ours to wait for (reaped elsewhere)
  }
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  for (;;) {
    if (auto s = poll_exit()) return s;
    if (pid_ <= 0) return std::nullopt;
    const int left = ms_left(until);
    if (left == 0) return std::nullopt;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, left);  // readable once the child has ended
    } else {
      ::poll(nullptr, 0, std::min(left, kPollStepMs));
    }
  }
}

ExitStatus Child::wait() {
  if (auto s = poll_exit()) return *s;
  if (pid_ <= 0) return {};
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
  }
  status_ = r == pid_ ? decode(raw) : ExitStatus{};
  close_fd(pidfd_);
  return *status_;
}

ProcessStatus Child::signal(int signal) {
  if (!running()) return fail("signal", std::to_string(pid_), ESRCH);
  if (::kill(pid_, signal) != 0) return fail("signal", std::to_string(pid_), errno);
  return {};
}

ExitStatus Child::kill() {
  (void)signal(SIGKILL);
  return wait();
}

ExitStatus Child::stop(std::chrono::milliseconds grace) {
  (void)signal(SIGTERM);
  if (auto s = wait_for(grace)) return *s;
  return kill();
}

ProcessStatus start_process(const Launch& launch, Child& child) {
  child = Child();
  if (launch.program.empty()) return fail("spawn", "", ENOENT);
  Streams streams;
  const Stream* wanted[3] = {&launch.in, &launch.out, &launch.err};
  for (int target = 0; target < 3; ++target)
    if (ProcessStatus s = streams.set(target, *wanted[target]); !s) return s;

  std::vector<std::string> words{launch.program.string()};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> env_words;
  std::vector<char*> envp;
  const bool own_env = !launch.env.empty() || !launch.unset.empty();
  if (own_env) {
    env_words = merged_environment(launch.env, launch.unset);
    envp = pointers(env_words);
  }
  char** env = own_env ? envp.data() : environ;

  pid_t pid = -1;
  const bool forked = launch.parent_death_signal != 0 || launch.user;
  const int rc = forked ? fork_exec(launch, streams, argv.data(), env, pid)
                        : spawn(launch, streams, argv.data(), env, pid);
  streams.close_child_ends();
  if (rc != 0 || pid <= 0) return fail("spawn", launch.program, rc != 0 ? rc : ECHILD);
  child.pid_ = pid;
  child.pidfd_ = open_pidfd(pid);  // -1 on an older kernel: waits then look every few ms
  child.in_ = std::exchange(streams.caller_fd[0], -1);
  child.out_ = std::exchange(streams.caller_fd[1], -1);
  child.err_ = std::exchange(streams.caller_fd[2], -1);
  return {};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

ProcessStatus signal_process(pid_t pid, int signal) {
  if (pid <= 0) return fail("signal", std::to_string(pid), ESRCH);
  if (::kill(pid, signal) != 0) return fail("signal", std::to_string(pid), errno);
  return {};
}

bool wait_gone(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  const int fd = open_pidfd(pid);
  if (fd < 0 && errno == ESRCH) return true;
  bool gone = false;
  for (;;) {
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      gone = ::poll(&p, 1, ms_left(until)) > 0;
    } else {
      gone = ::kill(pid, 0) != 0 && errno == ESRCH;
      if (!gone && ms_left(until) > 0) {
        ::poll(nullptr, 0, std::min(ms_left(until), kPollStepMs));
        continue;
      }
    }
    if (gone || ms_left(until) == 0) break;
  }
  if (fd >= 0) ::close(fd);
  return gone;
}

}  // namespace hs
