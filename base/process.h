// Child processes: a program started directly from an argument vector (never through a
// shell), with its working folder, additions to the environment and each standard
// stream inherited, /dev/null, a file, a descriptor of the caller or a pipe the caller
// reads or writes; in a session of its own when asked, ended by the kernel when the
// caller ends, or as another user. A started child is waited for with a bound (a pidfd polled, no
// sleeps), signalled and killed. Every call says how it failed: the step, the program and the errno
// text.
//   Launch launch{.program = "/bin/cat", .in = Stream::pipe(), .out = Stream::pipe()};
//   Child child;
//   if (ProcessStatus s = start_process(launch, child); !s) log(s.error().text());
//   write_all(child.input(), "line\n");  child.close_input();
//   auto status = child.wait_for(std::chrono::seconds(5));
// Needs: POSIX (posix_spawn; Linux pidfd and prctl where present).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hs {

struct ProcessError {
  std::string step;     // "pipe", "open", "spawn", "exec", "signal", ...
  std::string program;  // the program (or the file a stream was to open)
  int code = 0;         // errno
  // "spawn /run/game-service: No such file or directory"
  std::string text() const;
};

// The outcome of a call: ok, or the error it ended with.
class ProcessStatus {
 public:
  ProcessStatus() = default;
  ProcessStatus(ProcessError error) : error_(std::move(error)) {}
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const ProcessError& error() const { return *error_; }

 private:
  std::optional<ProcessError> error_;
};

// Where one standard stream of the child goes.
struct Stream {
  enum class Kind { Inherit, Null, File, Descriptor, Pipe, Output };
  Kind kind = Kind::Inherit;
  std::filesystem::path file{};  // File: read (input) or written (output, error)
  bool append = false;           // File as output or error: appended to, not truncated
  int fd = -1;                   // Descriptor: one of the caller's, duplicated

  static Stream inherit() { return {}; }
  static Stream null() { return {.kind = Kind::Null}; }
  static Stream to_file(std::filesystem::path path, bool append = false) {
    return {.kind = Kind::File, .file = std::move(path), .append = append};
  }
  static Stream descriptor(int fd) { return {.kind = Kind::Descriptor, .fd = fd}; }
  static Stream pipe() { return {.kind = Kind::Pipe}; }
  // The error stream joins whatever the output stream is.
  static Stream output() { return {.kind = Kind::Output}; }
};

struct Launch {
  std::filesystem::path program{};  // a path; with search_path a bare name is found on PATH
  std::vector<std::string> args{};  // the arguments after the program's own name
  bool search_path = false;
  std::filesystem::path dir{};     // the working folder (empty: the caller's)
  std::vector<std::string> env{};  // "NAME=value" added to the caller's environment, replacing NAME
  std::vector<std::string> unset{};  // names taken out of the caller's environment
  Stream in{}, out{}, err{};
  bool new_session = false;     // setsid: no controlling terminal, its own process group
  int parent_death_signal = 0;  // sent by the kernel when the caller ends first (0: none)
  struct User {
    uid_t uid = 0;
    gid_t gid = 0;
  };
  std::optional<User> user{};  // run as this user and group alone (the caller needs the right)
};

struct ExitStatus {
  bool exited = false;  // ended by exit (code), else by a signal
  int code = -1;
  int signal = 0;
  int raw = 0;  // as waitpid gave it
  // The exit code, or 128 + the signal as a shell reports it.
  int shell_code() const { return exited ? code : 128 + signal; }
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  // Closes the caller's pipe ends; the process itself is left as it is (wait or kill first).
  ~Child();

  pid_t pid() const { return pid_; }
  // Started and not yet waited for.
  bool running() const { return pid_ > 0 && !status_; }
  // The caller's ends of the pipes; -1 for a stream that is no pipe (or was closed).
  int input() const { return in_; }
  int output() const { return out_; }
  int errors() const { return err_; }
  void close_input();
  void close_output();

  // The status once it has ended (reaped now or before); none while it runs.
  std::optional<ExitStatus> poll_exit();
  // Waits up to `bound` for it to end.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds bound);
  ExitStatus wait();
  // Sends `signal` unless it has been waited for already.
  ProcessStatus signal(int signal);
  // SIGKILL, waited for.
  ExitStatus kill();
  // SIGTERM, then SIGKILL when it has not ended within `grace`; waited for.
  ExitStatus stop(std::chrono::milliseconds grace);

 private:
  friend ProcessStatus start_process(const Launch& launch, Child& child);
  void close_all();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<ExitStatus> status_;
};

// Starts `launch` into `child` (which is emptied first: a running child there is left
// to its own). On failure no process runs and no descriptor is left open.
[[nodiscard]] ProcessStatus start_process(const Launch& launch, Child& child);

// Writes all of `bytes` to `fd` (retrying short writes); false with errno on failure.
bool write_all(int fd, std::string_view bytes);

// For processes that are not our children (found by name, say): signal one, and wait
// up to `bound` until it has gone (true at once when there is no such process).
ProcessStatus signal_process(pid_t pid, int signal);
bool wait_gone(pid_t pid, std::chrono::milliseconds bound);

}  // namespace hs
