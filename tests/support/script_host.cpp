#include "script_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace hs::test {

namespace fs = std::filesystem;

namespace {

void copy_tree(const fs::path& from, const fs::path& to, const fs::path& skip) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.path() == skip) continue;
    if (entry.is_directory()) {
      if (entry.path().filename() == "node_modules")  // the encoder's packages, only read
        fs::create_directory_symlink(entry.path(), target);
      else
        copy_tree(entry.path(), target, skip);
    } else if (entry.is_regular_file()) {
      // Copied, never linked: a test may replace or write any file of its run directory.
      fs::copy_file(entry.path(), target);
    }
  }
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the host has gone; what it did shows in its output
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

bool closes_exchange(const Json& line) {
  return line.is_object() && (line.contains("export") || line.contains("result") || line.contains("error"));
}

}  // namespace

Json api_line(std::string_view name, Json args) {
  Json line = Json::object();
  line["api"] = std::string(name);
  line["args"] = std::move(args);
  return line;
}

ScriptHost::ScriptHost(ScriptHostOptions options) : options_(std::move(options)) {
  std::string templ = (fs::temp_directory_path() / "hs-run-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary run directory");
  dir_ = templ;
  lay_out_run_dir(options_);
}

void ScriptHost::lay_out_run_dir(const ScriptHostOptions& options) {
  const fs::path built = HS_RUN_DIR;
  fs::path skip_data = options.data_dir ? fs::path() : built / u8"幻枢";
  copy_tree(built, dir_, skip_data);
  if (!options.host_library) fs::remove(dir_ / "Message.DLL");
}

ScriptHost::~ScriptHost() {
  close_input();
  if (pid_ > 0 && !wait_exit(10s)) {
    ::kill(pid_, SIGKILL);
  }
  if (wait_thread_.joinable()) wait_thread_.join();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ScriptHost::write_file(const fs::path& relative, std::string_view bytes) const {
  fs::path path = dir_ / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ScriptHost::kill_now(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  if (wait_thread_.joinable()) wait_thread_.join();
  close_input();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  pid_ = -1;
}

void ScriptHost::start() {
  if (pid_ > 0) throw std::logic_error("the host is already started");
  {
    std::lock_guard lock(mu_);
    out_closed_ = false;
    exit_status_.reset();
  }
  ::signal(SIGPIPE, SIG_IGN);  // a host that has ended must not end the test
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());

  std::string program = (dir_ / "Core.exe").string();
  std::vector<std::string> words{program};
  words.insert(words.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Headless unless the caller chose a platform.
  std::vector<std::string> env_words;
  bool has_platform = false;
  for (char** e = environ; *e; ++e) {
    env_words.emplace_back(*e);
    has_platform = has_platform || env_words.back().starts_with("QT_QPA_PLATFORM=");
  }
  if (!has_platform) env_words.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start Core.exe");
  }
  in_fd_ = in[1];
  out_thread_ = std::thread([this, fd = out[0]] { read_stream(fd, true); });
  err_thread_ = std::thread([this, fd = err[0]] { read_stream(fd, false); });
  wait_thread_ = std::thread([this] {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    cv_.notify_all();
  });
}

void ScriptHost::read_stream(int fd, bool is_stdout) {
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      std::string line = pending.substr(start, nl - start);
      start = nl + 1;
      Json parsed = Json::parse(line, nullptr, false);
      std::lock_guard lock(mu_);
      if (is_stdout) {
        out_.push_back(parsed.is_discarded() ? Json(line) : std::move(parsed));
      } else {
        err_lines_.push_back(line);
        if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("log") &&
            parsed["log"].is_array() && parsed["log"].size() == 4) {
          LogRow row;
          for (size_t i = 0; i < 4; ++i)
            row[i] = parsed["log"][i].is_string() ? parsed["log"][i].get<std::string>() : "";
          log_rows_.push_back(row);
        }
      }
      cv_.notify_all();
    }
    pending.erase(0, start);
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  if (is_stdout) out_closed_ = true;
  cv_.notify_all();
}

void ScriptHost::send(const Json& line) { send_raw(line.dump()); }

void ScriptHost::send_raw(std::string_view line) {
  if (in_fd_ < 0) throw std::logic_error("the host's input is closed");
  std::string text(line);
  text += '\n';
  write_all(in_fd_, text);
}

void ScriptHost::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

std::optional<Json> ScriptHost::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !out_.empty() || out_closed_; })) return std::nullopt;
  if (out_.empty()) return std::nullopt;
  Json line = std::move(out_.front());
  out_.pop_front();
  return line;
}

std::optional<std::vector<Json>> ScriptHost::read_until(const std::function<bool(const Json&)>& last,
                                                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<Json> lines;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = next(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    lines.push_back(*line);
    if (last(lines.back())) return lines;
  }
}

std::optional<std::vector<Json>> ScriptHost::run_until_output(const std::function<bool(const Json&)>& last,
                                                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<Json> lines;
  for (;;) {
    while (auto line = next(0ms)) {
      lines.push_back(*line);
      if (last(lines.back())) return lines;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    send(Json{{"wait", 100}});
    while (auto line = next(150ms)) {
      lines.push_back(*line);
      if (last(lines.back())) return lines;
    }
  }
}

std::vector<Json> ScriptHost::exchange(const Json& line, std::chrono::milliseconds timeout) {
  send(line);
  auto lines = read_until(closes_exchange, timeout);
  return lines ? *lines : std::vector<Json>();
}

std::vector<Json> ScriptHost::call(std::string_view export_name, std::chrono::milliseconds timeout) {
  return exchange(Json{{"call", std::string(export_name)}}, timeout);
}

std::vector<Json> ScriptHost::event(const Json& fields, std::chrono::milliseconds timeout) {
  return exchange(Json{{"event", fields}}, timeout);
}

std::vector<LogRow> ScriptHost::log_rows() const {
  std::lock_guard lock(mu_);
  return log_rows_;
}

std::optional<LogRow> ScriptHost::wait_for_log(const std::function<bool(const LogRow&)>& match,
                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<LogRow> found;
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& row : log_rows_)
      if (match(row)) {
        found = row;
        return true;
      }
    return false;
  });
  return found;
}

bool ScriptHost::wait_for_log_count(const std::function<bool(const LogRow&)>& match, size_t count,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(log_rows_.begin(), log_rows_.end(), match)) >= count;
  });
}

std::optional<LogRow> ScriptHost::run_until_log(const std::function<bool(const LogRow&)>& match,
                                                std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto row = wait_for_log(match, 0ms)) return row;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    send(Json{{"wait", 100}});
    if (auto row = wait_for_log(match, 150ms)) return row;
  }
}

std::vector<std::string> ScriptHost::stderr_lines() const {
  std::lock_guard lock(mu_);
  return err_lines_;
}

std::optional<std::string> ScriptHost::wait_for_stderr(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<std::string> found;
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& line : err_lines_)
      if (match(line)) {
        found = line;
        return true;
      }
    return false;
  });
  return found;
}

std::optional<int> ScriptHost::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return exit_status_.has_value(); });
  return exit_status_;
}

}  // namespace hs::test
