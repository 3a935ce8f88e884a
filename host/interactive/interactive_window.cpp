#include "interactive/interactive_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace hs::host {

namespace {

QString qs(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
std::string us(const QString& s) { return s.toUtf8().toStdString(); }
std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }
QString esc(const std::string& utf8) { return qs(utf8).toHtmlEscaped(); }

// The account or group number a combo box's text begins with ("20002 演示群" gives 20002).
std::string leading_number(const QString& text) {
  std::string out;
  for (QChar c : text.trimmed()) {
    if (!c.isDigit() || c.unicode() > 127) break;
    out += static_cast<char>(c.unicode());
  }
  return out;
}

const QString kPrivate = u"私聊"_s;

// Bubble colours by sender, and the look of each kind of robot message.
struct Look {
  const char* background;
  const char* align;
};
Look look_of(const ChatEntry& e) {
  if (e.from == ChatEntry::Member) return {"#A9E87A", "right"};
  if (e.from == ChatEntry::Host) return {"#E4E4E4", "center"};
  if (e.kind == "music") return {"#FFF3DC", "left"};
  if (e.kind == "voice") return {"#E3F1FF", "left"};
  return {"#FFFFFF", "left"};
}

QString piece_html(const ChatPiece& p) {
  switch (p.kind) {
    case ChatPiece::Text:
      if (p.color.empty()) return esc(p.text);
      return u"<span style=\"color:%1\">%2</span>"_s.arg(esc(p.color), esc(p.text));
    case ChatPiece::Picture:
      return u"<table border=\"1\" cellpadding=\"10\" cellspacing=\"0\" "
             u"style=\"border-color:#B0B0B0\">"
             u"<tr><td bgcolor=\"#EDEDED\" align=\"center\"><b>[图片]</b><br>"
             u"<span style=\"color:#707070; font-size:small\">%1</span></td></tr></table>"_s.arg(
                 esc(p.text));
    case ChatPiece::Link:
      return u"<span style=\"color:#1E62C8; font-size:small\">%1</span>"_s.arg(esc(p.text));
  }
  return {};
}

}  // namespace

QString entry_html(const ChatEntry& entry, const QString& header) {
  const Look look = look_of(entry);
  QString body;
  if (entry.kind == "music") body += u"<b>♪ 音乐分享</b><br>"_s;
  if (entry.kind == "card")
    body += u"<span style=\"color:#909090; font-size:small\">卡片消息</span><br>"_s;
  bool first = true;
  for (const ChatPiece& p : entry.pieces) {
    if (!first) body += u"<br>"_s;
    body += piece_html(p);
    first = false;
  }
  if (entry.pieces.empty()) body += u"<span style=\"color:#909090\">（空消息）</span>"_s;
  const QString border = entry.kind == "card" ? u"1"_s : u"0"_s;
  return u"<p align=\"%1\" style=\"color:#808080; font-size:small; margin:6px 0 2px 0\">%2</p>"
         u"<table align=\"%1\" border=\"%3\" cellpadding=\"8\" cellspacing=\"0\" "
         u"style=\"border-color:#C8C8C8\">"
         u"<tr><td bgcolor=\"%4\">%5</td></tr></table>"_s.arg(
             qs(look.align), header.toHtmlEscaped(), border, qs(look.background), body);
}

ChatWindow::ChatWindow(const Roster& roster, Hooks hooks, const std::string& group,
                       const std::string& member)
    : roster_(roster), hooks_(std::move(hooks)) {
  setObjectName(u"幻枢演示"_s);
  setWindowTitle(u"幻枢演示 - 群聊"_s);
  resize(660, 760);

  auto* top = new QHBoxLayout;
  group_ = new QComboBox;
  group_->setEditable(true);
  for (const auto& g : roster_.groups()) group_->addItem(qs(g.account + " " + g.name));
  group_->addItem(kPrivate);
  member_ = new QComboBox;
  member_->setEditable(true);
  for (const auto& m : roster_.members()) member_->addItem(qs(m.account + " " + m.name));
  for (int i = 0; i < group_->count(); ++i)
    if (leading_number(group_->itemText(i)) == group) group_->setCurrentIndex(i);
  if (leading_number(group_->currentText()) != group && !group.empty())
    group_->setEditText(qs(group));
  for (int i = 0; i < member_->count(); ++i)
    if (leading_number(member_->itemText(i)) == member) member_->setCurrentIndex(i);
  if (leading_number(member_->currentText()) != member && !member.empty())
    member_->setEditText(qs(member));
  auto* control = new QPushButton(u"控制窗口"_s);
  top->addWidget(new QLabel(u"群："_s));
  top->addWidget(group_, 2);
  top->addWidget(new QLabel(u"成员："_s));
  top->addWidget(member_, 2);
  top->addWidget(control);

  status_ = new QLabel;
  status_->setStyleSheet(u"color:#606060"_s);

  view_ = new QTextBrowser;
  view_->setObjectName(u"聊天记录"_s);
  view_->setOpenLinks(false);
  view_->setStyleSheet(u"QTextBrowser { background:#F2F2F2; }"_s);

  auto* say_row = new QHBoxLayout;
  input_ = new QLineEdit;
  input_->setObjectName(u"输入框"_s);
  input_->setPlaceholderText(u"以所选成员的身份发言，例如：签到"_s);
  auto* send = new QPushButton(u"发送"_s);
  say_row->addWidget(input_, 1);
  say_row->addWidget(send);

  log_ = new QTreeWidget;
  log_->setObjectName(u"日志"_s);
  log_->setRootIsDecorated(false);
  log_->setHeaderLabels({u"时间"_s, u"状态"_s, u"来源"_s, u"内容"_s});
  log_->header()->resizeSection(0, 70);
  log_->header()->resizeSection(1, 50);
  log_->header()->resizeSection(2, 90);

  auto* console_row = new QHBoxLayout;
  console_ = new QLineEdit;
  console_->setPlaceholderText(u"服务控制台：公告 文本 | 通知 文本 | send 群号 成员 文本"_s);
  auto* push = new QPushButton(u"推送"_s);
  console_row->addWidget(console_, 1);
  console_row->addWidget(push);

  auto* chat_part = new QWidget;
  auto* chat_layout = new QVBoxLayout(chat_part);
  chat_layout->setContentsMargins(0, 0, 0, 0);
  chat_layout->addWidget(view_, 1);
  chat_layout->addLayout(say_row);
  auto* log_part = new QWidget;
  auto* log_layout = new QVBoxLayout(log_part);
  log_layout->setContentsMargins(0, 0, 0, 0);
  log_layout->addWidget(new QLabel(u"活动日志"_s));
  log_layout->addWidget(log_, 1);
  log_layout->addLayout(console_row);
  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(chat_part);
  split->addWidget(log_part);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(status_);
  layout->addWidget(split, 1);

  connect(send, &QPushButton::clicked, this, [this] { send_typed(); });
  connect(input_, &QLineEdit::returnPressed, this, [this] { send_typed(); });
  connect(push, &QPushButton::clicked, this, [this] { push_console(); });
  connect(console_, &QLineEdit::returnPressed, this, [this] { push_console(); });
  connect(control, &QPushButton::clicked, this, [this] {
    if (hooks_.open_control_window) hooks_.open_control_window();
  });
}

int ChatWindow::chosen_type() const {
  return group_->currentText().trimmed().startsWith(kPrivate) ? 1 : 2;
}

std::string ChatWindow::chosen_member() const { return leading_number(member_->currentText()); }

std::string ChatWindow::chosen_group() const {
  return chosen_type() == 1 ? chosen_member() : leading_number(group_->currentText());
}

void ChatWindow::send_typed() {
  const std::string text = us(input_->text());
  const std::string member = chosen_member(), group = chosen_group();
  if (text.empty()) return;
  if (member.empty() || group.empty()) {
    set_status(u8(u8"请选择群和成员（号码）"));
    return;
  }
  input_->clear();
  const int type = chosen_type();
  show_entry(member_entry(type, group, member, text));
  if (hooks_.say) hooks_.say(type, group, member, text);
}

void ChatWindow::push_console() {
  const std::string line = us(console_->text().trimmed());
  if (line.empty()) return;
  console_->clear();
  if (hooks_.console) hooks_.console(line);
}

void ChatWindow::type_and_send(const std::string& text) {
  input_->setText(qs(text));
  send_typed();
}

std::string ChatWindow::header_of(const ChatEntry& e) const {
  const std::string place = e.type == 1 ? u8(u8"私聊") : u8(u8"群 ") + e.group;
  switch (e.from) {
    case ChatEntry::Member:
      return roster_.name_of(e.account) + " (" + e.account + u8(u8") · ") + place;
    case ChatEntry::Robot:
      return u8(u8"幻枢 → ") + roster_.name_of(e.account) + " (" + e.account + u8(u8") · ") + place;
    case ChatEntry::Host:
      return e.group.empty() ? u8(u8"主机") : u8(u8"主机 · 群 ") + e.group;
  }
  return {};
}

void ChatWindow::show_entry(const ChatEntry& entry) {
  if (entry.from == ChatEntry::Robot) ++robot_entries_;
  // The whole conversation is laid out again: inserted blocks would lose their alignment.
  html_ += entry_html(entry, qs(header_of(entry)));
  view_->setHtml(html_);
  view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

void ChatWindow::add_log_row(const std::array<std::string, 4>& row) {
  auto* item = new QTreeWidgetItem(log_, {qs(row[0]), qs(row[1]), qs(row[2]), qs(row[3])});
  log_->scrollToItem(item);
}

void ChatWindow::set_status(const std::string& text) { status_->setText(qs(text)); }

void ChatWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (hooks_.closed) hooks_.closed();
}

}  // namespace hs::host
