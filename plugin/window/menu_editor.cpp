#include "window/menu_editor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "commands/menu_store.h"
#include "frame/config.h"
#include "window/settings_form.h"

using namespace Qt::Literals::StringLiterals;

namespace hs {

MenuEditor::MenuEditor(Context& ctx, MessageBoxFn message_box, std::function<void()> on_saved,
                       QWidget* parent)
    : QDialog(parent),
      ctx_(ctx),
      message_box_(std::move(message_box)),
      on_saved_(std::move(on_saved)) {
  setObjectName(u"菜单添加"_s);
  setWindowTitle(u"菜单添加"_s);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(276, 355);
  move(50, 50);

  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(u"菜单指令"_s, this);
  label->setObjectName(u"标签1"_s);
  command_ = new QLineEdit(this);
  command_->setObjectName(u"编辑框1"_s);
  reply_ = new QPlainTextEdit(this);
  reply_->setObjectName(u"编辑框2"_s);
  ok_ = new QPushButton(u"确定"_s, this);
  ok_->setObjectName(u"确定"_s);
  ok_->setAutoDefault(false);
  layout->addWidget(label);
  layout->addWidget(command_);
  layout->addWidget(reply_, 1);
  layout->addWidget(ok_);

  connect(ok_, &QPushButton::clicked, this, [this] { save(); });
}

void MenuEditor::set_menu(const Gbk& command, const Gbk& stored_reply) {
  command_->setText(to_qt(command));
  reply_->setPlainText(stored_to_multiline(stored_reply));
}

void MenuEditor::save() {
  const bool added =
      save_menu(ctx_, from_qt(command_->text()), multiline_to_stored(reply_->toPlainText()));
  QPointer<MenuEditor> self(this);  // the modal box runs the loop; the window may close meanwhile
  if (message_box_) {
    if (added)
      message_box_(this, windowTitle(), u"添加成功"_s, QMessageBox::NoIcon);
    else
      message_box_(this, windowTitle(), to_qt(kSaveFailed), QMessageBox::Warning);
  }
  if (self && on_saved_) on_saved_();
}

}  // namespace hs
