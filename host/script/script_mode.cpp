#include "script/script_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "library/json_forms.h"

using nlohmann::json;

namespace hs::host {

namespace {

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// SIGINT and SIGTERM end the run as the end of the input does: the input reads as ended
// from then on (a read in progress returns), and a wait in progress ends through the loop.
volatile std::sig_atomic_t g_stopping = 0;
int g_stop_fd[2] = {-1, -1};
void on_stop_signal(int) {
  g_stopping = 1;
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);
  }
  const char b = 1;
  (void)!::write(g_stop_fd[1], &b, 1);
}

// A text field of an input line: GBK towards the plug-in; null stays a null pointer.
struct TextArg {
  bool null = false;
  std::string gbk;
  const char* ptr() const { return null ? nullptr : gbk.c_str(); }
};

// Reads a field's value as a text; null stays a null pointer. False when it is neither.
bool read_text(const json& value, TextArg& out) {
  if (value.is_null()) {
    out.null = true;
    return true;
  }
  if (!value.is_string()) return false;
  out.gbk = utf8_to_gbk(value.get_ref<const std::string&>());
  return true;
}

// Reads `name` of `obj` as a text (missing: empty). False when it is neither text nor null.
bool read_text(const json& obj, const char* name, TextArg& out) {
  auto it = obj.find(name);
  return it == obj.end() || read_text(*it, out);
}

// Reads a field's value as a 32-bit integer.
bool read_int(const json& value, int32_t& out) {
  if (!value.is_number_integer()) return false;
  auto v = value.get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

json export_line(const std::string& name, json result) {
  json line = json::object();
  line["export"] = name;
  line["result"] = std::move(result);
  return line;
}

}  // namespace

ScriptSession::ScriptSession(const PluginApi& plugin, Io io)
    : plugin_(plugin), io_(std::move(io)) {}

void ScriptSession::handle_line(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
  std::string error;
  try {
    error = dispatch(text);
  } catch (const std::exception& e) {
    error = std::string("line not handled: ") + e.what();
  }
  if (!error.empty()) write(json{{"error", error}});
}

std::string ScriptSession::dispatch(std::string_view text) {
  constexpr size_t kMaxDepth = 64;
  // Checked before the parse builds anything: a deep line costs no memory.
  if (!json_depth_within(text, kMaxDepth)) return "a line nested deeper than 64 levels";
  json line = json::parse(text, nullptr, false);
  std::string error;
  if (line.is_discarded()) {
    error = "not a JSON line";
  } else if (!line.is_object() || line.empty()) {
    error = "a line is one JSON object";
  } else if (line.contains("call")) {
    error = on_call(line);
  } else if (line.size() != 1) {
    error = "unknown line: one of host, call, event, wait";
  } else if (line.contains("host")) {
    error = on_host(line);
  } else if (line.contains("event")) {
    error = on_event(line);
  } else if (line.contains("wait")) {
    error = on_wait(line);
  } else {
    error = "unknown line: " + line.begin().key();
  }
  return error;
}

void ScriptSession::write(const json& line) {
  io_.write(line.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string ScriptSession::on_host(const json& line) { return io_.apply_host(line["host"]); }

std::string ScriptSession::on_call(const json& line) {
  const json& name = line["call"];
  if (!name.is_string()) return "call must name an export";
  const std::string export_name = name.get<std::string>();
  // The parameter each call may carry.
  static const std::map<std::string, std::string> kParameter = {{"info", ""},
                                                                {"set", ""},
                                                                {"end", ""},
                                                                {u8(u8"语音合成"), "text"},
                                                                {u8(u8"转码_silk"), "path"}};
  if (export_name == "about") return "about is not offered in script mode";
  auto known = kParameter.find(export_name);
  if (known == kParameter.end()) return "unknown export: " + export_name;
  for (auto& [key, value] : line.items())
    if (key != "call" && key != known->second) return "unknown field of call: " + key;
  TextArg arg;
  if (!known->second.empty() && !read_text(line, known->second.c_str(), arg))
    return known->second + " must be a text";

  if (export_name == "info") {
    write(export_line(export_name, text_json(plugin_.info())));
  } else if (export_name == "set") {
    plugin_.set();
    write(export_line(export_name, nullptr));
  } else if (export_name == "end") {
    write(export_line(export_name, plugin_.end()));
  } else if (known->second == "text") {
    write(export_line(export_name, text_json(plugin_.voice_synthesize(arg.ptr()))));
  } else {
    write(export_line(export_name, block_json(plugin_.voice_to_silk(arg.ptr()))));
  }
  return "";
}

std::string ScriptSession::on_event(const json& line) {
  const json& ev = line["event"];
  if (!ev.is_object()) return "event must be an object";
  // Each field of an event: its name, whether it is a text (else a 32-bit integer), and
  // its place among the texts or the integers, in the order their faults are named.
  struct Field {
    std::string_view name;
    bool text;
    int slot;
  };
  static constexpr Field kFields[] = {
      {"robot", true, 0},   {"source", true, 1}, {"actor", true, 2},
      {"target", true, 3},  {"message", true, 4}, {"extra", true, 5},
      {"type", false, 0},   {"subtype", false, 1}, {"reserved", false, 2}};
  const json* given[std::size(kFields)] = {};
  for (auto it = ev.begin(); it != ev.end(); ++it) {
    size_t i = 0;
    while (i < std::size(kFields) && it.key() != kFields[i].name) ++i;
    if (i == std::size(kFields)) return "unknown field of event: " + it.key();
    given[i] = &*it;
  }
  TextArg texts[6];
  int32_t ints[3] = {0, 0, 0};
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const Field& f = kFields[i];
    if (!given[i]) continue;
    if (f.text ? !read_text(*given[i], texts[f.slot]) : !read_int(*given[i], ints[f.slot]))
      return std::string(f.name) + (f.text ? " must be a text or null" : " must be a 32-bit integer");
  }
  int32_t result =
      plugin_.event_fun(texts[0].ptr(), ints[0], ints[1], texts[1].ptr(), texts[2].ptr(),
                        texts[3].ptr(), texts[4].ptr(), texts[5].ptr(), ints[2]);
  io_.write("{\"result\":" + std::to_string(result) + "}");
  return "";
}

std::string ScriptSession::on_wait(const json& line) {
  const json& ms = line["wait"];
  if (!ms.is_number_integer() || ms.get<int64_t>() < 0 || ms.get<int64_t>() > INT32_MAX)
    return "wait must be a number of milliseconds";
  io_.run_loop(ms.get<int>());
  return "";
}

void run_event_loop_for(int ms) {
  if (!QCoreApplication::instance()) return;
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

void close_application() {
  if (!QCoreApplication::instance()) return;
  // exit, not quit: quit would first ask every window to close.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

void write_line(const json& line) {
  write_text_line(line.dump(-1, ' ', false, json::error_handler_t::replace));
}

void write_text_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

namespace {

ScriptSession::Io script_io(ApplySettingsFn apply_host) {
  ScriptSession::Io io;
  io.run_loop = run_event_loop_for;
  io.write = write_text_line;
  io.apply_host = [apply_host](const json& settings) -> std::string {
    if (!apply_host) return "the host library Message.DLL is missing";
    return apply_host(settings.dump().c_str());
  };
  return io;
}

// SIGINT and SIGTERM end the session as the end of input does, at once even inside a
// wait: the handler wakes the loop, which exits, so every wait returns.
class StopOnSignal {
 public:
  StopOnSignal() {
    if (!QCoreApplication::instance() ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stop_fd) != 0)
      return;
    notifier_ = std::make_unique<QSocketNotifier>(g_stop_fd[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
      char b;
      (void)!::read(g_stop_fd[0], &b, 1);
      QCoreApplication::exit(0);  // every wait returns at once
    });
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked read of the input returns
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

// The input joined to the event loop: while the input has nothing ready, the loop runs
// (socket data, timers, the link's writes) until it has. The notifier is on only then, so
// a wait line or a handler's own wait never spins on unread input.
class InputWait {
 public:
  explicit InputWait(int fd) : fd_(fd) {
    if (!QCoreApplication::instance()) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    notifier_->setEnabled(false);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      notifier_->setEnabled(false);
      if (loop_) loop_->quit();
    });
  }
  // Returns once the input is readable (data, its end or an error), the loop having run
  // meanwhile; at once when it is readable already. Without an application: at once.
  void until_readable() {
    if (!notifier_ || readable_now()) return;
    std::fflush(stdout);  // everything up to now is out before the host waits
    QEventLoop loop;
    loop_ = &loop;
    notifier_->setEnabled(true);
    loop.exec();  // returns at once after a stop signal (the application was told to exit)
    notifier_->setEnabled(false);
    loop_ = nullptr;
  }

 private:
  bool readable_now() const {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) < 0)
      if (errno != EINTR) return true;  // the read that follows tells what is wrong
    return p.revents != 0;
  }
  int fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QEventLoop* loop_ = nullptr;
};

// The host library's lines in large writes: the lines of the plug-in's calls are flushed
// with the closing line of the input line that made them, and those made while the loop
// runs (the answers of a burst, handled in one turn) whenever the loop is about to wait.
class BatchedOutput {
 public:
  explicit BatchedOutput(SetOutputBatchedFn host_library) : host_library_(host_library) {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !host_library_) return;
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    flush_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                              [] { std::fflush(stdout); });
    host_library_(1);
  }
  ~BatchedOutput() {
    std::fflush(stdout);
    if (!flush_) return;
    host_library_(0);
    QObject::disconnect(flush_);
  }

 private:
  SetOutputBatchedFn host_library_;
  QMetaObject::Connection flush_;
};

}  // namespace

int run_script_fd(const PluginApi& plugin, ApplySettingsFn apply_host, int fd,
                  SetOutputBatchedFn batch_host_output) {
  ScriptSession session(plugin, script_io(apply_host));
  StopOnSignal stop;
  InputWait input(fd);
  BatchedOutput output(batch_host_output);
  constexpr size_t kBlock = 65536;
  std::string pending;
  std::vector<char> block(kBlock);
  while (!g_stopping) {
    input.until_readable();
    if (g_stopping) break;
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(block.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; !g_stopping && (nl = pending.find('\n', start)) != std::string::npos;
         start = nl + 1)
      session.handle_line(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!g_stopping && !pending.empty())
    session.handle_line(pending);  // a last line without its break
  close_application();
  return 0;
}

}  // namespace hs::host
