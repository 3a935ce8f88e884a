#include "onebot/onebot_mode.h"
#include "onebot/onebot_status.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/codepage.h"
#include "base/ini_file.h"
#include "onebot/onebot_link.h"
#include "onebot/onebot_session.h"

namespace hs::host::onebot {

namespace {

using SetHandlerFn = void (*)(HostHandler*);

void note(const std::string& utf8) {
  std::string line =
      Json{{"onebot", utf8}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The token: the environment first, then the setting; never shown.
std::string access_token(Files& files) {
  if (const char* env = std::getenv("ONEBOT_ACCESS_TOKEN"); env && *env) return env;
  const auto config = program_dir() / u8"幻枢" / "config.ini";
  IniStore ini(files);
  const std::string token = gbk_to_utf8(ini.read(config, "服务", "OneBot令牌"));
  struct stat st {};
  if (!token.empty() && ::stat(config.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
    note(
        "config.ini holds the access token and others may read it: chmod 600 it, or use "
        "ONEBOT_ACCESS_TOKEN");
  return token;
}

// Set once SIGINT or SIGTERM asked the mode to end.
bool g_ending = false;

// Runs nested loops while a call waits; every wake() lets each one look at its condition.
// A wait ends at its deadline by the clock, and at once when the application is ending:
// after QCoreApplication::exit every exec returns at once and no timer fires again.
class LoopWaiter : public Waiter {
 public:
  void wait(int timeout_ms, const std::function<bool()>& done) override {
    if (done() || g_ending) return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { loop.quit(); });
    loops_.push_back(&loop);
    while (!done() && !g_ending) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      // Started again for what is left: a timer may fire a little early.
      timer.start(static_cast<int>(left));
      if (loop.exec() < 0) break;  // the application is ending
    }
    loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
  }
  void wake() override {
    for (QEventLoop* l : loops_) l->quit();
  }

 private:
  std::vector<QEventLoop*> loops_;
};

// SIGINT and SIGTERM end the loop through a socket pair watched on the loop.
int g_signal_fd[2] = {-1, -1};
void on_signal(int) {
  const char b = 1;
  (void)!::write(g_signal_fd[1], &b, 1);
}

// The channel the session uses: whichever link this run has.
class LinkChannel : public Channel {
 public:
  Channel* link = nullptr;
  bool connected() const override { return link && link->connected(); }
  bool send_text(const std::string& frame) override { return link && link->send_text(frame); }
  bool send_text_as(const std::string& account, const std::string& frame) override {
    return link && link->send_text_as(account, frame);
  }
  uint64_t connection_for(const std::string& account) const override {
    return link ? link->connection_for(account) : 0;
  }
  void login_confirmed() override {
    if (link) link->login_confirmed();
  }
  void token_refused(const std::string& why) override {
    if (link) link->token_refused(why);
  }
  void heartbeat(int64_t interval_ms) override {
    if (link) link->heartbeat(interval_ms);
  }
};

// The account the plug-in acts as: 基本配置/机器人QQ ("" when unset).
std::string robot_account(Files& files) {
  IniStore ini(files);
  return gbk_to_utf8(ini.read(program_dir() / u8"幻枢" / "config.ini", "基本配置", "机器人QQ"));
}

}  // namespace

int64_t speak_epoch_shift() {
  return -QDateTime(QDate(1970, 1, 1), QTime(6, 0, 0), Qt::LocalTime).toSecsSinceEpoch();
}

namespace {

using enum ValueKind;
constexpr OptionSpec kOneBotOptions[] = {
    {"--onebot", "URL", Text, 0, 0,
     "OneBot mode: connects to the implementation's forward WebSocket (ws:// or wss://)", "onebot"},
    {"--onebot-listen", "[HOST:]PORT", Text, 0, 0,
     "OneBot mode: accepts the implementation's reverse WebSocket", "onebot"},
    {"--onebot-timeout", "MS", Count, 1, 600000,
     "bounds the wait for an answer of the implementation and for the opening handshake (1 to "
     "600000)",
     "onebot", "milliseconds (1 to 600000)"},
    {"--onebot-ping", "MS", Count, 10, 600000,
     "the keep-alive ping interval of a connection that reads (10 to 600000)", "onebot",
     "milliseconds (10 to 600000)"},
    {"--onebot-retry", "MS", Count, 1, 600000,
     "the first delay before a dropped connection is made again (1 to 600000)", "onebot",
     "milliseconds (1 to 600000)"},
    {"--onebot-no-token", "", None, 0, 0,
     "runs without an access token (ONEBOT_ACCESS_TOKEN, 服务/OneBot令牌)", "onebot"},
};

}  // namespace

std::span<const OptionSpec> mode_option_table() { return kOneBotOptions; }

std::string mode_usage() {
  return gbk_to_utf8(options_help(kOneBotOptions, 30, " mode").substr(1));
}

std::optional<ModeOptions> parse_mode_options(int argc, char** argv, std::string& error) {
  ParseRules rules;
  rules.only_prefix = "--onebot";  // the other modes' options are theirs to check
  const ParsedOptions parsed = parse_options(kOneBotOptions, argc, argv, rules);
  const bool any = !parsed.given.empty() || !parsed.ok();
  if (!any) return std::nullopt;
  ModeOptions options;
  switch (parsed.error.kind) {
    case OptionError::None:
      break;
    case OptionError::Unknown:
      error = "unknown option " + parsed.error.option;
      return options;
    case OptionError::MissingValue:
      error = parsed.error.option + " needs a value";
      return options;
    case OptionError::BadValue:
      error = parsed.error.needs();
      return options;
  }
  // The values, in the order given: the first wrong one is the one reported.
  for (const auto& [option, value] : parsed.given) {
    if (option->name == "--onebot") {
      if (!value.starts_with("ws://") && !value.starts_with("wss://")) {
        error = "--onebot needs a ws:// or wss:// address";
        return options;
      }
      options.url = value;
    } else if (option->name == "--onebot-listen") {
      std::string v = value;
      const size_t colon = v.rfind(':');
      if (colon != std::string::npos) {
        options.listen_host = v.substr(0, colon);
        v = v.substr(colon + 1);
      }
      const auto port = read_count(v, 0, 65535);
      if (!port) {
        error = "--onebot-listen needs [HOST:]PORT";
        return options;
      }
      options.listen_port = static_cast<int>(*port);
    } else if (option->name == "--onebot-no-token") {
      options.no_token = true;
    }
  }
  options.timeout_ms =
      static_cast<int>(parsed.count("--onebot-timeout").value_or(options.timeout_ms));
  options.retry_ms = static_cast<int>(parsed.count("--onebot-retry").value_or(options.retry_ms));
  options.ping_ms = static_cast<int>(parsed.count("--onebot-ping").value_or(options.ping_ms));
  if (options.url.empty() == (options.listen_port < 0))
    error = "give one of --onebot URL and --onebot-listen [HOST:]PORT";
  return options;
}

int run_onebot(const PluginApi& plugin, const ModeOptions& options) {
  PosixFiles files;
  const CheckedToken checked = check_token(access_token(files));
  const std::string kTokenPlaces =
      "ONEBOT_ACCESS_TOKEN or " + std::string(reinterpret_cast<const char*>(u8"服务/OneBot令牌"));
  if (!checked.fault.empty()) {
    // A setting that cannot work: 78 (EX_CONFIG), which the service does not restart on.
    note("the access token holds a character no HTTP header may carry (" + checked.fault +
         "): fix " + kTokenPlaces);
    return 78;
  }
  if (checked.trimmed)
    note("white space around the access token was trimmed (" + kTokenPlaces + ")");
  const std::string& token = checked.token;
  if (options.url.empty() && token.empty() && !options.no_token) {
    // Anyone who reaches the port could act as the implementation, on any address.
    note("--onebot-listen needs an access token (ONEBOT_ACCESS_TOKEN or " +
         std::string(reinterpret_cast<const char*>(u8"服务/OneBot令牌")) +
         "); --onebot-no-token runs without one");
    return 2;
  }
  if (options.url.empty() && token.empty())
    note("listening without an access token: anyone who reaches the port is served");
  void* library = dlopen((program_dir() / "Message.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto set_handler =
      library ? reinterpret_cast<SetHandlerFn>(dlsym(library, "HsHost_SetHandler")) : nullptr;
  if (!set_handler) {
    note("the host library Message.DLL is missing or has no HsHost_SetHandler");
    return 1;
  }

  LinkChannel channel;
  LoopWaiter waiter;
  SessionOptions session_options;
  session_options.answer_timeout_ms = options.timeout_ms;
  session_options.speak_epoch_shift = speak_epoch_shift();
  session_options.image_file = program_dir() / "onebot-images.txt";
  session_options.account = robot_account(files);
  session_options.files = &files;
  OneBotHost host(channel, waiter, plugin.event_fun, note, session_options);

  LinkOptions link_options;
  link_options.token = token;
  link_options.first_retry_ms = options.retry_ms;
  link_options.ping_ms = options.ping_ms;
  link_options.handshake_ms = options.timeout_ms;
  link_options.max_retry_ms = std::max(options.retry_ms, 60000);
  LinkEvents events;
  // The state file of `huanshu status`; the plug-in keeps its half when asked to.
  OneBotStatus state_file(files, program_dir() / u8"幻枢" / "Runtime" / "status-host", host);
  setenv("HS_STATUS_FILES", "1", 1);  // export/export_context.h
  events.connected = [&host, &state_file](const std::string& self) {
    host.on_connected(self);
    state_file.connected();
  };
  events.disconnected = [&host, &state_file](const std::string& self) {
    host.on_disconnected(self);
    state_file.disconnected();
  };
  events.frame = [&host](const std::string& frame, const Origin& from) {
    host.on_frame(frame, from);
  };
  events.note = note;

  std::unique_ptr<ForwardLink> forward;
  std::unique_ptr<ReverseLink> reverse;
  if (!options.url.empty()) {
    forward = std::make_unique<ForwardLink>(QUrl(QString::fromStdString(options.url)), link_options,
                                            events);
    channel.link = forward.get();
  } else {
    reverse = std::make_unique<ReverseLink>(link_options, events);
    if (!reverse->listen(options.listen_host, options.listen_port)) {
      note("cannot listen on " + options.listen_host + ":" + std::to_string(options.listen_port));
      return 1;
    }
    channel.link = reverse.get();
  }

  // Events reach the plug-in only from the top of the loop, when it is about to wait:
  // never inside an EventFun, a wait for an answer, or a handler of the plug-in's own
  // that lets the loop run.
  QThread* thread = QThread::currentThread();
  QObject::connect(QAbstractEventDispatcher::instance(thread),
                   &QAbstractEventDispatcher::aboutToBlock, [&host, thread] {
                     if (thread->loopLevel() <= 1) host.deliver_pending();
                   });

  std::unique_ptr<QSocketNotifier> stop_notifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fd) == 0) {
    stop_notifier = std::make_unique<QSocketNotifier>(g_signal_fd[0], QSocketNotifier::Read);
    QObject::connect(stop_notifier.get(), &QSocketNotifier::activated, [] {
      char b;
      (void)!::read(g_signal_fd[0], &b, 1);
      note("stopping");
      g_ending = true;
      QCoreApplication::exit(0);
    });
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
  }

  // Answers that never come are given up on, noted, within one and a half time-outs.
  QTimer expiry;
  QObject::connect(&expiry, &QTimer::timeout, [&host] { host.expire_answers(); });
  expiry.start(std::max(1, options.timeout_ms / 2));

  set_handler(&host);
  plugin.info();
  plugin.set();
  if (forward) forward->start();
  // exit, not quit: quit would first ask the plug-in's window to close.
  const int status = QCoreApplication::exec();
  set_handler(nullptr);
  return status;
}

}  // namespace hs::host::onebot
