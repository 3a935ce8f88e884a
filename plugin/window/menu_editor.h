// The editor window "菜单添加": one custom menu's command ("编辑框1") and reply
// ("编辑框2"); "确定" writes 返回 of that command's section in 菜单.ini (line breaks
// as "\\n"), shows "添加成功" and tells the owner to refresh its menu list. It stays
// open after saving.
// Needs: Context (菜单.ini), a message-box function.
#pragma once
#include <functional>

#include <QDialog>

#include "frame/context.h"
#include "window/window_hooks.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace hs {

class MenuEditor : public QDialog {
  Q_OBJECT
 public:
  MenuEditor(Context& ctx, MessageBoxFn message_box, std::function<void()> on_saved,
             QWidget* parent);

  // Puts a command and its stored reply ("\\n" shown as line breaks) into the boxes.
  void set_menu(const Gbk& command, const Gbk& stored_reply);
  QPushButton* ok_button() const { return ok_; }

 private:
  void save();

  Context& ctx_;
  MessageBoxFn message_box_;
  std::function<void()> on_saved_;
  QLineEdit* command_;
  QPlainTextEdit* reply_;
  QPushButton* ok_;
};

}  // namespace hs
