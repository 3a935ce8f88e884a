// Test helpers for the control window: hooks that record every call (message boxes
// included, with the close question answered as the test says), a view that forwards
// to the attached window as the plug-in's own view does, and control look-up by name.
#pragma once
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "window/control_window.h"
#include "window/settings_form.h"
#include "window/window_hooks.h"

namespace hs::test {

// Forwards to the window attached, like the plug-in's logging view.
class ForwardingView : public ControlView {
 public:
  ControlView* window = nullptr;
  std::vector<Call> attaches;  // "attach" with "window" or "none"
  void add_log_row(const Gbk& t, const Gbk& k, const Gbk& s, const Gbk& c) override {
    if (window) window->add_log_row(t, k, s, c);
  }
  void set_announcement(const Gbk& text) override {
    if (window) window->set_announcement(text);
  }
  void set_reconnect_enabled(bool on) override {
    if (window) window->set_reconnect_enabled(on);
  }
  void load_settings() override {
    if (window) window->load_settings();
  }
  void show_grant_list(const std::vector<std::vector<Gbk>>& rows) override {
    if (window) window->show_grant_list(rows);
  }
  void show_info_box(const Gbk& text) override {
    if (window) window->show_info_box(text);
  }
  void select_reply_mode(int index) override {
    if (window) window->select_reply_mode(index);
  }
  bool window_exists() const override { return window != nullptr; }
  void attach_window_view(ControlView* w) override {
    window = w;
    attaches.push_back({"attach", {w ? "window" : "none"}});
  }
};

struct HookRecorder {
  std::vector<Call> calls;
  bool answer_yes = false;
  std::function<void()> during_sweep;    // runs inside the sweep hook
  bool sweep_more = false;               // what the sweep hook answers (work under way)
  std::function<void()> during_connect;  // runs inside the connect hook

  std::vector<Call> of(const std::string& api) const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.api == api) out.push_back(c);
    return out;
  }

  WindowHooks hooks() {
    WindowHooks h;
    h.connect_link = [this](Context&) {
      calls.push_back({"connect_link", {}});
      if (during_connect) during_connect();
    };
    h.reconnect_link = [this](Context&) { calls.push_back({"reconnect_link", {}}); };
    h.close_link = [this](Context& ctx) {
      calls.push_back({"close_link", {ctx.connected ? "connected" : "down"}});
    };
    h.sweep_tick = [this](Context&) {
      calls.push_back({"sweep_tick", {}});
      if (during_sweep) during_sweep();
      return sweep_more;
    };
    h.update_check = [this](Context&) { calls.push_back({"update_check", {}}); };
    h.refresh_grant_list = [this](Context&) { calls.push_back({"refresh_grant_list", {}}); };
    h.grant_switch_on = [this](Context&, const Gbk& g) {
      calls.push_back({"grant_switch_on", {g}});
    };
    h.grant_switch_off = [this](Context&, const Gbk& g) {
      calls.push_back({"grant_switch_off", {g}});
    };
    h.grant_quit_group = [this](Context&, const Gbk& g) {
      calls.push_back({"grant_quit_group", {g}});
    };
    h.message_box = [this](QWidget*, const QString& title, const QString& text,
                           QMessageBox::Icon icon) {
      calls.push_back({"message_box", {from_qt(title), from_qt(text), std::to_string(int(icon))}});
    };
    h.ask_yes_no = [this](QWidget*, const QString& title, const QString& text) {
      calls.push_back({"ask_yes_no", {from_qt(title), from_qt(text)}});
      return answer_yes;
    };
    return h;
  }
};

// Runs pending deferred deletions (a window closed with Yes goes this way).
inline void run_deferred_deletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <class T>
T* child(QWidget* root, std::u16string_view name) {
  return root->findChild<T*>(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
}

inline std::string text_of(const QString& s) { return from_qt(s); }

}  // namespace hs::test
