// The web console: the control window's functions as a JSON API over the plug-in's own
// models (the settings catalog and settings code, the grant list and its actions, the
// menu and meme stores, the link's reconnection), the activity log kept for the live
// log page, and the console's start from 服务/控制台端口 and 服务/控制台地址. Every change
// it makes is an activity log row naming what changed (never a secret's value).
// Needs: Context (files, the view to attach to, the link); the front end's folder.
#pragma once
#include <QHostAddress>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "console/console_server.h"
#include "frame/context.h"
#include "frame/seams.h"

namespace hs {

class ConsoleApi : public ControlView {
 public:
  static constexpr size_t kKeptRows = 2000;

  ConsoleApi(Context& ctx, std::filesystem::path static_dir, ConsoleServer::Clock now_ms,
             ConsoleLimits limits = {});
  ~ConsoleApi() override;

  bool listen(const QHostAddress& address, uint16_t port);
  uint16_t port() const { return server_.port(); }
  ConsoleServer& server() { return server_; }

  // An event handed to the plug-in, an answer sent through the host: counted for the
  // status page's rates over the last minute.
  void note_event() { note(events_); }
  void note_answer() { note(answers_); }

  // ControlView: what the plug-in's view forwards.
  void add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                   const Gbk& content) override;
  void set_announcement(const Gbk& text) override;
  void set_reconnect_enabled(bool enabled) override;

 private:
  struct Row {
    uint64_t id;
    std::string json;  // [time, kind, source, content] in UTF-8
  };
  ConsoleReply handle(const IncomingRequest& req);
  bool login(const std::string& password);
  std::string backlog() const;
  void changed(const std::string& what);
  void note(std::deque<int64_t>& times);
  int64_t last_minute(std::deque<int64_t>& times);
  void show_in_window();

  Context& ctx_;
  ConsoleServer::Clock now_ms_;
  int64_t started_ms_;
  std::deque<Row> rows_;
  uint64_t next_id_ = 1;
  Gbk announcement_;
  bool reconnect_shown_ = false;
  std::deque<int64_t> events_, answers_;  // times (ms) within the last minute
  ConsoleServer server_;
};

// Starts the console when 服务/控制台端口 is set (0: any free port): on 服务/控制台地址
// (127.0.0.1 when empty), refused on any other than loopback while no password is set.
// Logs the address it serves or why it does not. Later calls do nothing.
void start_console(Context& ctx);
void stop_console(Context& ctx);
// ConsoleApi::note_event / note_answer of the running console; nothing without one.
void note_console_event();
void note_console_answer();
// The running console's port, 0 when there is none.
uint16_t console_port();

}  // namespace hs
