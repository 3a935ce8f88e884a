// The host's script mode: JSON lines on standard input drive the plug-in, JSON lines on
// standard output tell what it did. Input: {"host": {...}} (the host's answers),
// {"call": "info" | "set" | "end" | "语音合成" (+ "text") | "转码_silk" (+ "path")},
// {"event": {...}} (missing fields empty / 0, null texts passed as null pointers) and
// {"wait": N} (the event loop runs N ms). Output: the host functions' lines, then
// {"export": name, "result": ...} after a call, {"result": N} after an event, and
// {"error": "..."} for a line that is not understood. Each line is handled to its end
// before the next is read.
// Between lines the event loop runs whenever the input has no line ready: socket data,
// timers and the link's writes are handled as they come, without a wait line. The order
// of the output is therefore fixed by this rule: an event's or a call's lines are never
// interrupted (nothing asynchronous runs inside a line, a wait line aside), the lines of
// one read of the input (as many as it holds, up to 64 KiB, e.g. a batch written at once)
// are handled back to back, and what happens asynchronously is printed only between
// lines, when the input has nothing ready, or inside a wait line. A batch written at once
// and followed by a wait therefore prints every line's own output first, in order.
// Needs: the loaded plug-in and host library; a QCoreApplication for waits and for the
// loop between lines (without one the input is only read).
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "library/plugin_api.h"

namespace hs::host {

class ScriptSession {
 public:
  struct Io {
    std::function<void(int ms)> run_loop;                          // runs the event loop ms ms
    std::function<std::string(const nlohmann::json&)> apply_host;  // "" or what is wrong
    std::function<void(std::string_view)> write;  // one output line, JSON text without its break
  };
  ScriptSession(const PluginApi& plugin, Io io);
  // Handles one input line; blank lines are skipped.
  void handle_line(std::string_view line);

 private:
  std::string dispatch(std::string_view text);
  void write(const nlohmann::json& line);
  // Each returns "" when handled, else the error text.
  std::string on_host(const nlohmann::json& line);
  std::string on_call(const nlohmann::json& line);
  std::string on_event(const nlohmann::json& line);
  std::string on_wait(const nlohmann::json& line);

  PluginApi plugin_;
  Io io_;
};

// Runs the event loop for `ms` milliseconds (timers, socket data).
void run_event_loop_for(int ms);

// Writes one JSON line to standard output (UTF-8), flushed at once.
void write_line(const nlohmann::json& line);
// The same for a line already written as JSON text (without its break).
void write_text_line(std::string_view line);

// Reads and handles lines from the file descriptor `fd` (standard input: 0, read in large
// blocks with read(2); the event loop runs while it has nothing ready) until its end (or
// SIGINT or SIGTERM, which end the input and any wait at once), then ends the session: the
// application's loop is quit, which closes the plug-in's window without asking.
// `apply_host` is the host library's settings entry (null: none). Every line the script
// host writes itself is flushed at once; with an application, `batch_host_output` (the
// host library's output entry, null: none) lets the host library's lines wait in a large
// buffer, flushed with the next closing line and whenever the loop is about to wait or
// the host waits on its input, so a burst of answers leaves in one write and every line
// is out before the host waits. Returns 0.
int run_script_fd(const PluginApi& plugin, ApplySettingsFn apply_host, int fd,
                  SetOutputBatchedFn batch_host_output = nullptr);

// Quits the application's loop once: the plug-in closes its window on that signal.
void close_application();

}  // namespace hs::host
