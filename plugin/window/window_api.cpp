#include "window/window_api.h"

#include <QPointer>
#include <QString>

#include "window/control_window.h"
#include "window/window_hooks.h"

namespace hs {
namespace {

QPointer<ControlWindow>& the_window() {
  static QPointer<ControlWindow> window;
  return window;
}

WindowHooks& the_hooks() {
  static WindowHooks hooks = production_window_hooks();
  return hooks;
}

ControlWindow* open_window() {
  ControlWindow* w = the_window();
  return w && w->is_open() ? w : nullptr;
}

}  // namespace

void open_control_window(Context& ctx) {
  if (ControlWindow* w = open_window()) {
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
    return;
  }
  auto* w = new ControlWindow(ctx, the_hooks());
  the_window() = w;  // the link's rows and the settings reach it from its creation on
  w->start();
  w->show();
}

void close_control_window(Context&) {
  ControlWindow* w = the_window();
  if (!w) return;
  w->close_without_asking();
  // Deleted now unless one of its own handlers is running below us; then the loop does it.
  if (!w->busy()) delete w;
}

bool control_window_exists() { return open_window() != nullptr; }

ControlView* control_window_view() { return open_window(); }

bool save_window_screenshot(const std::string& png_path, int page) {
  ControlWindow* w = open_window();
  return w && w->save_screenshot(QString::fromStdString(png_path), page);
}

void set_control_window_hooks(const WindowHooks& hooks) { the_hooks() = hooks; }

}  // namespace hs
