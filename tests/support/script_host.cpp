#include "script_host.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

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

bool closes_exchange(const Json& line) {
  return line.is_object() &&
         (line.contains("export") || line.contains("result") || line.contains("error"));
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
  if (child_ && !wait_exit(10s)) child_->kill_now(SIGKILL);
  child_.reset();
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
  if (!child_) return;
  child_->kill_now(signal);
  child_.reset();
}

void ScriptHost::start() {
  if (child_) throw std::logic_error("the host is already started");
  {
    std::lock_guard lock(mu_);
    out_closed_ = false;
  }
  ChildLaunch launch{.args = {(dir_ / "Core.exe").string()},
                     .dir = dir_,
                     .input = true,
                     .err = ChildLaunch::Output::Lines,
                     .on_out = [this](const std::string& line) { take_line(line, true); },
                     .on_err = [this](const std::string& line) { take_line(line, false); },
                     .on_out_end =
                         [this] {
                           std::lock_guard lock(mu_);
                           out_closed_ = true;
                           cv_.notify_all();
                         }};
  launch.args.insert(launch.args.end(), options_.args.begin(), options_.args.end());
  if (!::getenv("QT_QPA_PLATFORM"))
    launch.env.emplace_back("QT_QPA_PLATFORM=offscreen");  // headless unless chosen
  child_ = std::make_unique<ChildProcess>(std::move(launch));
  input_open_ = true;
}

void ScriptHost::take_line(const std::string& line, bool is_stdout) {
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

void ScriptHost::send(const Json& line) { send_raw(line.dump()); }

void ScriptHost::send_raw(std::string_view line) {
  if (!child_ || !input_open_) throw std::logic_error("the host's input is closed");
  std::string text(line);
  text += '\n';
  child_->write(text);  // a host that has gone shows what it did in its output
}

void ScriptHost::close_input() {
  if (child_) child_->close_input();
  input_open_ = false;
}

std::optional<Json> ScriptHost::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !out_.empty() || out_closed_; }))
    return std::nullopt;
  if (out_.empty()) return std::nullopt;
  Json line = std::move(out_.front());
  out_.pop_front();
  return line;
}

std::optional<std::vector<Json>> ScriptHost::read_until(
    const std::function<bool(const Json&)>& last, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<Json> lines;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = next(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    lines.push_back(*line);
    if (last(lines.back())) return lines;
  }
}

std::optional<std::vector<Json>> ScriptHost::run_until_output(
    const std::function<bool(const Json&)>& last, std::chrono::milliseconds timeout) {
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

std::vector<Json> ScriptHost::call(std::string_view export_name,
                                   std::chrono::milliseconds timeout) {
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
  if (!child_) return std::nullopt;
  const auto status = child_->wait_exit(timeout);
  return status ? std::optional<int>(status->shell_code()) : std::nullopt;
}

bool start_linked_to_service(ScriptHost& host, uint16_t port) {
  // config.ini in GBK (narrow literals are GBK); the grants file switches 888 off.
  host.write_file(u8"幻枢/config.ini",
                  "[基本配置]\r\n机器人QQ=10000\r\n主人QQ=111\r\n回复方式=文本回复\r\n[服务]"
                  "\r\n服务器=127.0.0.1\r\n端口=" +
                      std::to_string(port) + "\r\n");
  host.write_file(u8"幻枢/群授权.ini",
                  "[777]\r\n开关=开\r\n[888]\r\n开关=关\r\n[999]\r\n授权到期=2099年1月1日\r\n");
  host.start();
  host.call("info");
  host.call("set");
  const std::string connected(reinterpret_cast<const char*>(u8"连接服务器成功！请愉快的使用"));
  return host.run_until_log([&](const LogRow& r) { return r[3] == connected; }).has_value();
}

}  // namespace hs::test
