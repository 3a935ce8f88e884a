// What the control window runs at its events, and how it shows its message boxes.
// The window itself only shows and edits; the link, the grant list, the expiry sweep
// and the update check live in their own modules and are reached through these
// functions, so a test can record every call and answer the close question.
// Needs: Context; Qt Widgets for the box owner.
#pragma once
#include <functional>

#include <QMessageBox>
#include <QString>

#include "base/gbk.h"
#include "frame/context.h"

class QWidget;

namespace hs {

// A message box with one OK button, owned by `owner`.
using MessageBoxFn = std::function<void(QWidget* owner, const QString& title, const QString& text,
                                        QMessageBox::Icon icon)>;

struct WindowHooks {
  // Window created: connect the link (on success it loads the settings into the window).
  std::function<void(Context&)> connect_link;
  // "重新连接" clicked.
  std::function<void(Context&)> reconnect_link;
  // Window destroyed: end the link's connection (the window clears the connected flag).
  std::function<void(Context&)> close_link;
  // Tick of "时钟1"; true: work under way, the next tick comes at once.
  std::function<bool(Context&)> sweep_tick;
  // First activation and tick of "时钟2".
  std::function<void(Context&)> update_check;
  // Rebuild "授权列表" (shown through ControlView::show_grant_list).
  std::function<void(Context&)> refresh_grant_list;
  // The pop-up "群授权": "开启机器人", "关闭机器人", "退出该群" on one group.
  std::function<void(Context&, const Gbk& group)> grant_switch_on;
  std::function<void(Context&, const Gbk& group)> grant_switch_off;
  std::function<void(Context&, const Gbk& group)> grant_quit_group;

  MessageBoxFn message_box;
  // A Yes/No box with the information icon; true for Yes.
  std::function<bool(QWidget* owner, const QString& title, const QString& text)> ask_yes_no;
};

// The real modules (link, grant list, expiry sweep, update check) and modal message boxes.
WindowHooks production_window_hooks();

}  // namespace hs
