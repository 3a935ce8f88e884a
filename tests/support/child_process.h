// Child programs of the tests, on base/process: started with their arguments (the
// program first), environment additions and working folder; standard input a pipe the
// test writes to (or /dev/null); standard output and error read line by line on threads
// (or sent to /dev/null, or inherited). Lines are awaited with a bound, the exit too;
// the child is killed at destruction.
//   ChildProcess child({.args = {program, "--port", "0"}, .input = true});
//   child.write("line\n");
//   ASSERT_TRUE(child.wait_lines(1, std::chrono::seconds(10)));
//   child.kill_now(SIGKILL);
// SpawnProcess is the plug-in's process seam for tests: it starts and waits.
#pragma once
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process.h"
#include "frame/seams.h"

namespace hs::test {

struct ChildLaunch {
  enum class Output {
    Lines,
    Null,
    Inherit,
    WithOutput
  };                                   // WithOutput: errors join the output lines
  std::vector<std::string> args{};     // the program, then its arguments
  bool search_path = false;            // a bare program name is found on PATH
  std::vector<std::string> env{};      // "NAME=value" added to the test's environment
  std::vector<std::string> unset{};    // names taken out of it
  std::filesystem::path dir{};         // working folder (empty: the test's)
  bool input = false;                  // a pipe to write to; else /dev/null
  std::filesystem::path input_file{};  // or standard input read from this file
  Output out = Output::Lines;
  Output err = Output::Inherit;
  std::optional<Launch::User> user{};  // run as this user (the test needs the right)
  // Called on the reader thread for every line (without its line break), before it is
  // kept; and once the stream has ended.
  std::function<void(const std::string&)> on_out{}, on_err{};
  std::function<void()> on_out_end{}, on_err_end{};
};

class ChildProcess {
 public:
  // Standard output read as lines, standard input /dev/null, errors inherited.
  explicit ChildProcess(std::vector<std::string> args);
  // Throws std::runtime_error with the reason when it cannot be started.
  explicit ChildProcess(ChildLaunch launch);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  bool running() { return child_.running() && !child_.poll_exit(); }
  // Writes to its standard input (false once it is closed or the child has gone).
  bool write(std::string_view bytes);
  void close_input();
  // Sends `signal` (nothing once it has been waited for).
  void signal(int signal) { (void)child_.signal(signal); }

  // True once `n` lines have come within `timeout`.
  bool wait_lines(size_t n, std::chrono::milliseconds timeout);
  bool wait_error_lines(size_t n, std::chrono::milliseconds timeout);
  // Every line printed so far (after kill_now: every line it printed).
  std::vector<std::string> lines() const;
  std::vector<std::string> error_lines() const;
  // Everything printed on standard output so far, byte for byte (a last line without
  // its line break included).
  std::string output() const;
  std::string error_output() const;

  // Its status once it has ended within `timeout`, its output then read to its end (at
  // most 5 s more, for a pipe a process it started still holds).
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
  // Ends the child with `signal` and waits for it; its status as waitpid gave it.
  int kill_now(int signal);

 private:
  struct Reader {
    std::thread thread;
    std::vector<std::string> lines;
    std::string bytes;
    bool closed = true;
  };
  void read_lines(int fd, Reader& reader, const std::function<void(const std::string&)>& on_line,
                  const std::function<void()>& on_end);
  bool wait_for(const Reader& reader, size_t n, std::chrono::milliseconds timeout);
  void join_readers();

  ChildLaunch launch_;
  Child child_;
  Reader out_, err_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
};

class SpawnProcess : public Process {
 public:
  // Runs `program` (a path, no shell) to its end and returns its exit code; -1 when it
  // could not be started or ended by a signal. `wait` is ignored: tests always wait.
  int start(const std::string& program, const std::vector<std::string>& args, bool wait) override;
  void exit_host(int) override {}
};

}  // namespace hs::test
