// End-to-end driver of the real host: lays out a fresh temporary run directory from
// the built one (HS_RUN_DIR: every file copied, so the host's own directory is the
// fresh one and nothing a test writes reaches the build; only the encoder's
// node_modules folder is linked), starts `Core.exe --script` there, writes JSON lines to
// its input and reads its output lines and its standard error log rows, every read
// with a bound. The directory is removed and the host ended at destruction.
//
//   ScriptHost host;                         // or ScriptHost({.data_dir = false})
//   host.write_file("幻枢/config.ini", ...);  // prepare files, then
//   host.start();
//   auto lines = host.call("info");          // [{"api":"Api_GetVersion",...},
//   {"export":"info",...}] auto ev = host.event({{"robot", "10001"}, {"type", 2}, {"message",
//   "签到"}}); host.send({{"wait", 200}}); auto row = host.run_until_log([](const LogRow& r) {
//   return r[1] == utf8(u8"提示"); });
//
// Texts in the JSON lines and log rows are UTF-8 (compare with u8"..." through utf8()).
// Needs: a built run directory (Core.exe, Message.DLL, 幻枢.xx.dll).
#pragma once
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"

namespace hs::test {

using Json = nlohmann::json;
using LogRow = std::array<std::string, 4>;  // time, kind, source, content (UTF-8)
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kHostTimeout = 15s;

// A u8"..." literal as std::string (UTF-8 bytes).
inline std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// {"api": name, "args": args}: one host function call as the host prints it.
Json api_line(std::string_view name, Json args);

struct ScriptHostOptions {
  bool data_dir = true;      // copy the data folder "幻枢" (false: the run directory has none)
  bool host_library = true;  // copy Message.DLL (false: the plug-in finds no host library)
  std::vector<std::string> args = {"--script"};
};

class ScriptHost {
 public:
  ScriptHost() : ScriptHost(ScriptHostOptions{}) {}
  explicit ScriptHost(ScriptHostOptions options);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  const std::filesystem::path& run_dir() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / u8"幻枢"; }
  // Writes `bytes` to a file below the run directory (UTF-8 relative path), creating folders.
  void write_file(const std::filesystem::path& relative, std::string_view bytes) const;

  // Starts the host in the run directory; call once, after preparing files.
  void start();

  void send(const Json& line);
  void send_raw(std::string_view line);  // a line break is added
  void close_input();

  // The next output line within `timeout` (a line that is not JSON comes as a JSON text);
  // nullopt at the timeout or at the end of the output.
  std::optional<Json> next(std::chrono::milliseconds timeout = kHostTimeout);
  // Output lines up to and including the first one `last` accepts; nullopt when none
  // comes within `timeout` (the lines read so far are then lost).
  std::optional<std::vector<Json>> read_until(const std::function<bool(const Json&)>& last,
                                              std::chrono::milliseconds timeout = kHostTimeout);
  // Sends a call or event line and returns its lines up to its closing line
  // ({"export": ...}, {"result": ...} or {"error": ...}); empty at the timeout.
  std::vector<Json> exchange(const Json& line, std::chrono::milliseconds timeout = kHostTimeout);
  std::vector<Json> call(std::string_view export_name,
                         std::chrono::milliseconds timeout = kHostTimeout);
  std::vector<Json> event(const Json& fields, std::chrono::milliseconds timeout = kHostTimeout);

  // Activity log rows seen on standard error so far, in order.
  std::vector<LogRow> log_rows() const;
  // The first row (seen before or arriving within `timeout`) that `match` accepts.
  std::optional<LogRow> wait_for_log(const std::function<bool(const LogRow&)>& match,
                                     std::chrono::milliseconds timeout = kHostTimeout);
  // Whether `count` rows that `match` accepts have been seen (before or within `timeout`).
  bool wait_for_log_count(const std::function<bool(const LogRow&)>& match, size_t count,
                          std::chrono::milliseconds timeout = kHostTimeout);
  // As wait_for_log, sending {"wait": 100} lines until the row has come (the host runs
  // its event loop in them as well as between lines).
  std::optional<LogRow> run_until_log(const std::function<bool(const LogRow&)>& match,
                                      std::chrono::milliseconds timeout = kHostTimeout);
  // As read_until, while keeping the host's event loop running: sends {"wait": 100}
  // lines until a line `last` accepts has come; returns every line read on the way.
  std::optional<std::vector<Json>> run_until_output(
      const std::function<bool(const Json&)>& last,
      std::chrono::milliseconds timeout = kHostTimeout);
  // Every standard error line so far (log rows, reports, Qt's own messages).
  std::vector<std::string> stderr_lines() const;
  // The first standard error line (seen before or arriving within `timeout`) that `match` accepts.
  std::optional<std::string> wait_for_stderr(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds timeout = kHostTimeout);

  // The host's exit status once it has ended within `timeout`; nullopt while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kHostTimeout);

  // The running host's process id (-1 before start and after kill_now).
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // Ends the host at once with `signal` (one that ends a process, such as SIGKILL) and
  // waits for it; the output lines it printed stay readable with next(). start() may
  // then run it again in the same run directory, with the files as it left them.
  void kill_now(int signal);

 private:
  void take_line(const std::string& line, bool is_stdout);
  void lay_out_run_dir(const ScriptHostOptions& options);

  ScriptHostOptions options_;
  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> child_;
  bool input_open_ = false;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Json> out_;
  bool out_closed_ = false;
  std::vector<std::string> err_lines_;
  std::vector<LogRow> log_rows_;
};

// The deployment the game's end-to-end tests share: robot 10000, master 111, text
// replies, the game service on 127.0.0.1 at `port`; group 777 switched on, 888 off,
// 999 granted. Starts the host, calls info and set, and waits for the link; false when
// it did not come up.
bool start_linked_to_service(ScriptHost& host, uint16_t port);

}  // namespace hs::test
