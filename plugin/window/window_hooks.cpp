#include "window/window_hooks.h"

#include <QMessageBox>

#include "connection/link_window.h"
#include "grants/expiry_sweep.h"
#include "grants/grant_list.h"
#include "update/update_check.h"

namespace hs {

WindowHooks production_window_hooks() {
  WindowHooks h;
  h.connect_link = link_window_created;
  h.reconnect_link = link_reconnect_clicked;
  h.close_link = link_window_destroyed;
  h.update_check = run_update_check;
  h.sweep_tick = [](Context& ctx) { return sweep_tick(ctx); };
  h.refresh_grant_list = refresh_grant_list;
  h.grant_switch_on = [](Context& ctx, const Gbk& group) { grant_list_switch_on(ctx, group); };
  h.grant_switch_off = [](Context& ctx, const Gbk& group) { grant_list_switch_off(ctx, group); };
  h.grant_quit_group = [](Context& ctx, const Gbk& group) { grant_list_quit_group(ctx, group); };
  h.message_box = [](QWidget* owner, const QString& title, const QString& text,
                     QMessageBox::Icon icon) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.exec();
  };
  h.ask_yes_no = [](QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Yes | QMessageBox::No,
                    owner);
    return box.exec() == QMessageBox::Yes;
  };
  return h;
}

}  // namespace hs
