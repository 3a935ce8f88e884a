// The small interfaces through which logic modules reach the outside world:
// message pump, control view and process control (the clock and the random source are
// base/clock.h and base/random.h).
// Production implementations are wired at the export layer; tests use fakes
// (tests/support/fakes.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/date_time.h"
#include "base/gbk.h"
#include "base/random.h"

namespace hs {

// "Process pending window messages" and waits that keep the loop running.
class Pump {
 public:
  virtual ~Pump() = default;
  virtual void process_pending() = 0;
  virtual void wait_ms(int ms) = 0;
};

// What the logic tells the control window. Every method has an empty default so a
// view that shows nothing (no window yet) needs no code.
class ControlView {
 public:
  virtual ~ControlView() = default;
  virtual void add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                           const Gbk& content) {}
  virtual void set_announcement(const Gbk& text) {}
  virtual void set_reconnect_enabled(bool enabled) {}
  virtual void load_settings() {}
  // Rows of the grant list "授权列表": group, switch word, expiry text.
  virtual void show_grant_list(const std::vector<std::vector<Gbk>>& rows) {}
  virtual void show_info_box(const Gbk& text) {}
  // Selects entry `index` of the reply-mode box "组合框1" (0 = "文本回复", 1 = "卡片回复").
  virtual void select_reply_mode(int index) {}
  virtual bool window_exists() const { return false; }
  // The plug-in's own view writes every log row to standard error and forwards
  // everything to the control window's view attached here (null: no window). The window
  // attaches its view on creation and detaches it on destruction.
  virtual void attach_window_view(ControlView* window) {}
  // The same for the web console's view (log rows, announcement, reconnect button).
  virtual void attach_console_view(ControlView* console) {}
};

// Starting and ending processes.
class Process {
 public:
  virtual ~Process() = default;
  // Starts `program` with `args` directly (no shell). With wait: returns the exit status,
  // else 0 once started; -1 when it could not be started.
  virtual int start(const std::string& program, const std::vector<std::string>& args,
                    bool wait) = 0;
  // Ends the own (host) process.
  virtual void exit_host(int status) = 0;
};

}  // namespace hs
