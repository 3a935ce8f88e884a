#include "interactive/interactive_mode.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "base/codepage.h"
#include "base/ini_file.h"
#include "interactive/interactive_chat.h"
#include "interactive/interactive_service.h"
#include "interactive/interactive_setup.h"
#include "interactive/interactive_window.h"
#include "library/host_library.h"
#include "script/script_mode.h"

using nlohmann::json;

namespace hs::host {

namespace fs = std::filesystem;

const char* const kInteractiveUsage =
    "usage: Core.exe [--group G | --private] [--member M] [--say TEXT]... [--screenshot PATH] "
    "[--no-service]\n"
    "       Core.exe --script\n";

namespace {

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The chat window's entry for a private chat, as --group names it.
const std::string kPrivateChat = u8(u8"私聊");

bool is_number(const std::string& s) {
  return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string::npos;
}

DateTime local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void write_fd(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Runs the event loop until `done` holds or `bound_ms` has passed; returns done().
bool run_until(const std::function<bool()>& done, int bound_ms) {
  QEventLoop loop;
  QTimer poll, bound;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
  bound.setSingleShot(true);
  poll.start(20);
  bound.start(bound_ms);
  if (!done()) loop.exec();
  return done();
}

// Standard error through a pipe: everything still reaches the real standard error at
// once, and every complete line is also handed to the main thread (the plug-in writes
// its activity log rows there). A reader thread, so that a full pipe never blocks the
// writer while the main thread is busy.
class StderrRelay {
 public:
  using LineHandler = std::function<void(const std::string&)>;

  bool start(LineHandler handler) {
    handler_ = std::move(handler);
    original_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int p[2];
    if (original_ < 0 || ::pipe2(p, O_CLOEXEC) != 0) return false;
    ::dup2(p[1], STDERR_FILENO);
    ::close(p[1]);
    // Leaked on purpose: queued calls may still target it while the process ends.
    auto* target = new QObject;
    auto* stopped = &stopped_;
    auto* handler_ptr = &handler_;
    const int original = original_;
    std::thread([fd = p[0], original, target, stopped, handler_ptr] {
      std::string pending;
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        write_fd(original, std::string(buf, static_cast<size_t>(n)));
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          if (stopped->load()) continue;
          QMetaObject::invokeMethod(
              target,
              [line = std::move(line), stopped, handler_ptr] {
                if (!stopped->load() && *handler_ptr) (*handler_ptr)(line);
              },
              Qt::QueuedConnection);
        }
      }
      ::close(fd);
    }).detach();
    return true;
  }

  // The real standard error (the host's own lines go there directly).
  int original() const { return original_ >= 0 ? original_ : STDERR_FILENO; }

  // Puts the real standard error back; the reader ends with the pipe.
  void stop() {
    if (original_ < 0) return;
    stopped_ = true;
    ::dup2(original_, STDERR_FILENO);
  }

 private:
  LineHandler handler_;
  int original_ = -1;
  std::atomic<bool> stopped_{false};
};

using SetCallSinkFn = void (*)(HsHost_CallSink, void*);

SetCallSinkFn load_call_sink_entry(const fs::path& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<SetCallSinkFn>(dlsym(handle, "HsHost_SetCallSink")) : nullptr;
}

QWidget* control_window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QString::fromUtf16(u"幻枢客户端") && w->isVisible()) return w;
  return nullptr;
}

// The demo session: the roster, the chat window, the service and the host's live answers.
class Session {
 public:
  Session(const PluginApi& plugin, const InteractiveOptions& options)
      : plugin_(plugin),
        options_(options),
        run_dir_(program_dir()),
        roster_(
            {{kDemoGroup, u8(u8"演示群")}, {"20003", u8(u8"测试群")}},
            {{kDemoMaster, u8(u8"演示成员")}, {"10002", u8(u8"小明")}, {"10003", u8(u8"小红")}}),
        translator_(roster_) {}

  ~Session() {
    if (set_sink_) set_sink_(nullptr, nullptr);
    service_notifier_.reset();
    service_.stop();
    window_.reset();
    relay_.stop();
  }

  int run() {
    std::signal(SIGPIPE, SIG_IGN);  // a service that has ended must not end the host
    relay_.start([this](const std::string& line) { on_stderr_line(line); });
    const std::string group = options_.group.empty() ? kDemoGroup : options_.group;
    const std::string member = options_.member.empty() ? kDemoMaster : options_.member;
    ChatWindow::Hooks hooks;
    hooks.say = [this](int type, const std::string& g, const std::string& m,
                       const std::string& text) { say(type, g, m, text); };
    hooks.console = [this](const std::string& line) {
      if (!service_.console(line)) notice(u8(u8"服务控制台不可用"));
    };
    hooks.open_control_window = [this] { plugin_.set(); };
    hooks.closed = [this] {
      closed_ = true;
      QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    };
    window_ = std::make_unique<ChatWindow>(roster_, std::move(hooks), group, member);
    window_->show();

    if (FileStatus prepared = prepare_demo_data(files_, run_dir_, local_now()); !prepared)
      notice(prepared.error().step == "mkdir"
                 ? u8(u8"无法创建数据目录 幻枢")
                 : u8(u8"无法写入演示数据：") + prepared.error().text());
    start_service();
    set_sink_ = load_call_sink_entry(run_dir_ / "Message.DLL");
    if (set_sink_)
      set_sink_(&Session::sink, this);
    else
      notice(u8(u8"主机函数库 Message.DLL 不可用：机器人发出的消息无法显示"));

    const char* described = plugin_.info();
    notice(u8(u8"插件：") + gbk_to_utf8(described ? described : ""));
    plugin_.set();

    if (!options_.say.empty() || !options_.screenshot.empty()) {
      // Start-up: the link's first row (connected or not) tells that the window is ready.
      run_until([this] { return link_rows_ > 0; }, 8000);
      for (const std::string& text : options_.say) {
        if (closed_) break;
        const int before = window_->robot_entries();
        window_->type_and_send(text);
        if (run_until([&] { return window_->robot_entries() > before; }, 5000))
          run_event_loop_for(300);
      }
    }
    if (closed_) {
      close_application();
      return 0;
    }
    if (!options_.screenshot.empty()) {
      run_event_loop_for(200);
      const int status = save_screenshots(options_.screenshot) ? 0 : 1;
      close_application();
      return status;
    }
    return QCoreApplication::exec();
  }

 private:
  static const char* sink(void* user, const char* line, const uint8_t* block) {
    return static_cast<Session*>(user)->on_call(line ? line : "", block);
  }

  // A host function the plug-in called: shown in the chat, or answered for the demo.
  const char* on_call(const std::string& text, const uint8_t* block) {
    const json line = json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return nullptr;
    const std::string api = line.value("api", "");
    const json args =
        line.contains("args") && line["args"].is_array() ? line["args"] : json::array();
    auto arg = [&](size_t i) {
      return i < args.size() && args[i].is_string() ? args[i].get<std::string>() : "";
    };
    if (api == "Api_GetNameCard") {
      answer_ = roster_.name_of(arg(2));
      return answer_.c_str();
    }
    if (api == "Api_GetGroupMemberA") {
      answer_ = roster_.member_list(arg(1));
      return answer_.c_str();
    }
    if (api == "Api_UploadVoice") {
      if (!block) return nullptr;
      answer_ = save_voice(block);
      return answer_.empty() ? nullptr : answer_.c_str();
    }
    if (auto entry = translator_.translate(line)) show(*entry);
    return nullptr;
  }

  // Saves an uploaded SILK block as voice/voice-N.silk; its message code names the file.
  std::string save_voice(const uint8_t* block) {
    int32_t count = 0;
    std::memcpy(&count, block - 4, 4);
    if (count < 0 || count > (64 << 20)) return "";
    const fs::path dir = run_dir_ / "voice";
    const std::string name = "voice-" + std::to_string(++voices_) + ".silk";
    const std::string_view bytes(reinterpret_cast<const char*>(block), static_cast<size_t>(count));
    if (!files_.make_dirs(dir) || !files_.replace(dir / name, bytes)) return "";
    const std::string code = "[Voi=voice/" + name + "]";
    translator_.add_voice(code, {(dir / name).string(), count});
    return code;
  }

  void show(const ChatEntry& entry) {
    write_fd(relay_.original(),
             transcript_line(entry).dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    if (window_) window_->show_entry(entry);
  }

  void notice(const std::string& text) {
    ChatEntry e;
    e.from = ChatEntry::Host;
    e.kind = "notice";
    e.pieces = {{ChatPiece::Text, text, ""}};
    show(e);
  }

  void say(int type, const std::string& group, const std::string& member, const std::string& text) {
    write_fd(relay_.original(), transcript_line(member_entry(type, group, member, text))
                                        .dump(-1, ' ', false, json::error_handler_t::replace) +
                                    "\n");
    roster_.spoke(group, member, static_cast<int64_t>(std::time(nullptr)));
    IniStore ini(files_);
    Gbk robot = ini.read(demo_config_file(run_dir_), "基本配置", "机器人QQ");
    if (robot.empty()) robot = kDemoRobot;
    const Gbk source = utf8_to_gbk(group), actor = utf8_to_gbk(member), message = utf8_to_gbk(text);
    const int32_t result = plugin_.event_fun(robot.c_str(), type, 0, source.c_str(), actor.c_str(),
                                             "", message.c_str(), "", 0);
    write_fd(relay_.original(), json{{"result", result}}.dump() + "\n");
  }

  void start_service() {
    const ServiceTarget target = demo_service_target(files_, run_dir_);
    if (!options_.service || !target.local) {
      window_->set_status(u8(u8"未启动参考游戏服务（按 config.ini 的 服务 设置连接）"));
      return;
    }
    ServiceLaunch launch;
    launch.program = run_dir_ / "game-service";
    launch.db = run_dir_ / u8"幻枢" / "game-service.db";
    launch.key = target.key;
    launch.port = target.port;
    launch.pushes = {
        u8(u8"公告|"
           u8"欢迎来到幻枢演示！\\n在聊天窗口里以成员身份发言，例如：签到、查询、幻币排行、菜单")};
    launch.stderr_fd = relay_.original();
    std::string error;
    if (!service_.start(launch, error)) {
      window_->set_status(u8(u8"参考游戏服务未能启动：") + error);
      notice(u8(u8"参考游戏服务未能启动：") + error);
      return;
    }
    if (target.port == 0) {
      if (FileStatus set = set_demo_service_port(files_, run_dir_, service_.port()); !set)
        notice(u8(u8"无法写入演示数据：") + set.error().text());
    }
    const std::string address = "127.0.0.1:" + std::to_string(service_.port());
    write_fd(relay_.original(),
             json{{"service", {{"listening", address}, {"db", launch.db.string()}}}}.dump() + "\n");
    window_->set_status(u8(u8"参考游戏服务 ") + address);
    service_notifier_ =
        std::make_unique<QSocketNotifier>(service_.output_fd(), QSocketNotifier::Read);
    QObject::connect(service_notifier_.get(), &QSocketNotifier::activated,
                     [this] { drain_service(); });
  }

  // The service's own lines ("plug-in connected", console help) as log rows.
  void drain_service() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(service_.output_fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) service_notifier_->setEnabled(false);
      if (n <= 0) break;
      service_output_.append(buf, static_cast<size_t>(n));
    }
    size_t nl;
    while ((nl = service_output_.find('\n')) != std::string::npos) {
      const std::string line = service_output_.substr(0, nl);
      service_output_.erase(0, nl + 1);
      if (window_ && !line.empty()) window_->add_log_row({"", u8(u8"服务"), "game-service", line});
    }
  }

  void on_stderr_line(const std::string& line) {
    const json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("log")) return;
    const json& row = parsed["log"];
    if (!row.is_array() || row.size() != 4) return;
    std::array<std::string, 4> cells;
    for (size_t i = 0; i < 4; ++i) cells[i] = row[i].is_string() ? row[i].get<std::string>() : "";
    if (cells[3].find(u8(u8"连接服务器")) != std::string::npos) {
      ++link_rows_;
      if (window_)
        window_->set_status(
            cells[3] +
            (service_.running() ? "  (127.0.0.1:" + std::to_string(service_.port()) + ")" : ""));
    }
    if (window_) window_->add_log_row(cells);
  }

  // PATH-window-N.png for every page of the control window, then PATH-chat.png.
  bool save_screenshots(std::string base) {
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0)
      base.resize(base.size() - 4);
    json saved = json::array();
    bool ok = true;
    QWidget* control = control_window();
    auto* pages =
        control ? control->findChild<QTabWidget*>(QString::fromUtf16(u"选择夹1")) : nullptr;
    if (!pages) {
      ok = false;
    } else {
      const int before = pages->currentIndex();
      for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        const std::string path = base + "-window-" + std::to_string(i) + ".png";
        const bool done = control->grab().save(QString::fromStdString(path), "PNG");
        ok = ok && done;
        if (done) saved.push_back(path);
      }
      pages->setCurrentIndex(before);
    }
    const std::string chat = base + "-chat.png";
    const bool done = window_->grab().save(QString::fromStdString(chat), "PNG");
    ok = ok && done;
    if (done) saved.push_back(chat);
    write_fd(relay_.original(), json{{"screenshots", saved}}.dump() + "\n");
    return ok;
  }

  const PluginApi& plugin_;
  InteractiveOptions options_;
  PosixFiles files_;
  fs::path run_dir_;
  Roster roster_;
  ChatTranslator translator_;
  StderrRelay relay_;
  ServiceProcess service_;
  std::unique_ptr<QSocketNotifier> service_notifier_;
  std::string service_output_;
  std::unique_ptr<ChatWindow> window_;
  SetCallSinkFn set_sink_ = nullptr;
  std::string answer_;
  int voices_ = 0;
  int link_rows_ = 0;
  bool closed_ = false;  // the operator closed the chat window
};

}  // namespace

namespace {

using enum ValueKind;
constexpr OptionSpec kInteractiveOptions[] = {
    {"--group", "G", Text, 0, 0, "the group chosen at start (a number, or 私聊 for a private chat)",
     "interactive"},
    {"--private", "", None, 0, 0, "starts in a private chat (the same as --group 私聊)",
     "interactive"},
    {"--member", "M", Text, 0, 0, "the member chosen at start", "interactive"},
    {"--say", "TEXT", Text, 0, 0,
     "typed in the chat after start-up, each waiting for the answer (repeatable)", "interactive"},
    {"--screenshot", "PATH", Text, 0, 0, "saves PATH-window-N.png and PATH-chat.png, then exits",
     "interactive"},
    {"--no-service", "", None, 0, 0,
     "starts no reference game service; the plug-in reaches the one config.ini names",
     "interactive"},
};

}  // namespace

std::span<const OptionSpec> interactive_option_table() { return kInteractiveOptions; }

bool parse_interactive_options(int argc, char** argv, InteractiveOptions& out, std::string& error) {
  ParseRules rules;
  rules.words_allowed = false;  // Qt has taken its own words
  const ParsedOptions parsed = parse_options(kInteractiveOptions, argc, argv, rules);
  if (!parsed.ok()) {
    error = "unknown option: " +
            parsed.error.option;  // a missing value too: the word alone is no option
    return false;
  }
  InteractiveOptions o;
  for (const auto& [option, value] : parsed.given) {
    const std::string_view name = option->name;
    if (name == "--screenshot") {
      o.screenshot = value;
    } else if (name == "--say") {
      o.say.push_back(value);
    } else if (name == "--group" || name == "--member") {
      if (!is_number(value) && !(name == "--group" && value == kPrivateChat)) {
        error = name == "--group" ? "--group takes a group number or " + kPrivateChat
                                  : std::string(name) + " takes an account number";
        return false;
      }
      (name == "--group" ? o.group : o.member) = value;
    } else if (name == "--private") {
      o.group = kPrivateChat;
    } else if (name == "--no-service") {
      o.service = false;
    }
  }
  out = std::move(o);
  return true;
}

int run_interactive(const PluginApi& plugin, const InteractiveOptions& options) {
  Session session(plugin, options);
  return session.run();
}

}  // namespace hs::host
