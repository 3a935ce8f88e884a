// The production seams and the one Context of the plug-in: the host binding over
// R + "/Message.DLL", the local system clock, the pump over the Qt event loop, a
// <random> source, processes started directly (base/process, no shell), the real file system, the
// INI store, one curl loop on the event loop for every HTTP request (the web client under the
// web lookups, and the update check's HTTP request), the speech library and the voice reply (the link is set by the
// control window while it exists), and the logging view that writes every activity log row to
// standard error as one JSON line
// {"log": ["time","kind","source","content"]} (UTF-8) and forwards to the control
// window's view while one is attached.
// Needs: a running QCoreApplication for the pump (without one, waits just sleep).
#pragma once
#include <QObject>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include <sys/types.h>

#include "base/process.h"
#include "base/std_random.h"
#include "frame/context.h"
#include "frame/seams.h"
#include "net/curl_loop.h"

namespace hs {

class CurlWebClient;  // web/web_client.h
class StatusKeeper;   // export/status_keeper.h

class SystemClock : public Clock {
 public:
  DateTime now() override;
};

class QtPump : public Pump {
 public:
  void process_pending() override;
  void wait_ms(int ms) override;  // the event loop keeps running meanwhile
};

// Children get standard input from /dev/null and standard output on standard error,
// so they never read or write the host's own streams.
class SpawnProcess : public Process {
 public:
  int start(const std::string& program, const std::vector<std::string>& args, bool wait) override;
  void exit_host(int status) override;

 private:
  void reap_finished();
  std::vector<Child> running_;  // started without waiting, not yet reaped
};

class LogView : public ControlView {
 public:
  explicit LogView(std::FILE* out = stderr) : out_(out) {}
  void add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                   const Gbk& content) override;
  void set_announcement(const Gbk& text) override;
  void set_reconnect_enabled(bool enabled) override;
  void load_settings() override;
  void show_grant_list(const std::vector<std::vector<Gbk>>& rows) override;
  void show_info_box(const Gbk& text) override;
  void select_reply_mode(int index) override;
  bool window_exists() const override { return window_ != nullptr; }
  void attach_window_view(ControlView* window) override { window_ = window; }
  // Every row also goes to the state file's keeper while one is set.
  void keep_status(StatusKeeper* status) { status_ = status; }
  void attach_console_view(ControlView* console) override { console_ = console; }

 private:
  std::FILE* out_;
  ControlView* window_ = nullptr;
  StatusKeeper* status_ = nullptr;
  ControlView* console_ = nullptr;
};

// Set to "1" by the host: the plug-in keeps R/幻枢/Runtime/status-plugin (status_keeper.h).
inline constexpr const char* kStatusFileVariable = "HS_STATUS_FILES";

// The run directory: the directory the host program was started from (base/run_dir.h).
std::filesystem::path own_run_dir();

// The seams and the Context over them, for the run directory given.
class ProductionContext {
 public:
  explicit ProductionContext(std::filesystem::path run_dir);
  ~ProductionContext();
  Context& context() { return ctx_; }

 private:
  std::unique_ptr<Host> host_;
  CurlLoop curl_loop_;  // ends last: the requests below run on it
  std::unique_ptr<CurlWebClient> web_;
  std::unique_ptr<WebLookups> lookups_;  // ends the commands before the client drops answers
  std::unique_ptr<HttpRequest> http_request_;
  std::unique_ptr<Speech> speech_;
  std::unique_ptr<VoiceReply> voice_;
  std::unique_ptr<StatusKeeper> status_;
  SystemClock clock_;
  QtPump pump_;
  StdRandom random_;
  SpawnProcess process_;
  LogView view_;
  PosixFiles files_;
  IniStore ini_{files_};
  Context ctx_;
};

}  // namespace hs
