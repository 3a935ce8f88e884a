#include "window/control_window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/menu_store.h"
#include "frame/config.h"
#include "window/menu_editor.h"
#include "window/settings_form.h"
#include "window/text_rows_model.h"

using namespace Qt::Literals::StringLiterals;

namespace hs {
namespace {

struct Busy {
  explicit Busy(int& n) : n(n) { ++n; }
  ~Busy() { --n; }
  int& n;
};

constexpr int kCommandRole = Qt::UserRole;    // GBK bytes of a menu command
constexpr int kReplyRole = Qt::UserRole + 1;  // GBK bytes of its stored reply

struct Column {
  std::u16string_view caption;
  int width;
};

constexpr Column kLogColumns[] = {
    {u"      时间", 100}, {u"状态", 60}, {u"来源", 100}, {u"             内容", 1000}};
constexpr Column kMenuColumns[] = {{u"      菜单指令", 150}, {u"菜单内容", 400}};
constexpr Column kGrantColumns[] = {{u"群号", 90}, {u"机器状态", 60}, {u"授权到期时间", 160}};

QString qs(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QTreeWidget* report_list(const QString& name, std::span<const Column> columns, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->header()->setStretchLastSection(false);
  QStringList labels;
  for (const Column& c : columns) labels << qs(c.caption);
  list->setHeaderLabels(labels);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i)
    list->setColumnWidth(i, columns[i].width);
  return list;
}

// The same look over a table model: the rows are the model's, no widget item each.
QTreeView* report_view(const QString& name, std::span<const Column> columns,
                       QAbstractItemModel* model, QWidget* parent) {
  auto* list = new QTreeView(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setModel(model);
  list->header()->setStretchLastSection(false);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i)
    list->setColumnWidth(i, columns[i].width);
  return list;
}

// A report list as a table: a row appended costs the same however long the list is
// (a tree view lays every row out again at each insertion).
QTableView* report_table(const QString& name, std::span<const Column> columns,
                         QAbstractItemModel* model, QWidget* parent) {
  auto* list = new QTableView(parent);
  list->setObjectName(name);
  list->setModel(model);
  list->setShowGrid(false);
  list->setWordWrap(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  QHeaderView* rows = list->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(list->fontMetrics().height() + 4);
  QHeaderView* head = list->horizontalHeader();
  head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  head->setHighlightSections(false);
  head->setStretchLastSection(false);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i)
    list->setColumnWidth(i, columns[i].width);
  return list;
}

QStringList captions(std::span<const Column> columns) {
  QStringList labels;
  for (const Column& c : columns) labels << qs(c.caption);
  return labels;
}

QLabel* label(std::u16string_view text, QWidget* parent) {
  auto* l = new QLabel(crlf_caption(text), parent);
  return l;
}

QLineEdit* line_edit(const QString& name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

QPlainTextEdit* multi_edit(const QString& name, QWidget* parent, int height) {
  auto* e = new QPlainTextEdit(parent);
  e->setObjectName(name);
  e->setFixedHeight(height);
  return e;
}

QComboBox* combo(const QString& name, std::initializer_list<std::u16string_view> items,
                 QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  for (auto item : items) c->addItem(qs(item));
  c->setCurrentIndex(-1);  // empty until the settings are loaded
  return c;
}

QPushButton* button(std::u16string_view caption, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(qs(caption), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

QAction* menu_item(QMenu* menu, std::u16string_view caption) {
  QAction* a = menu->addAction(qs(caption));
  a->setObjectName(qs(caption));
  return a;
}

QByteArray bytes(const Gbk& gbk) {
  return QByteArray(gbk.data(), static_cast<qsizetype>(gbk.size()));
}
Gbk gbk_of(const QVariant& v) {
  QByteArray b = v.toByteArray();
  return Gbk(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

ControlWindow::ControlWindow(Context& ctx, WindowHooks hooks, QWidget* parent)
    : QWidget(parent), ctx_(ctx), hooks_(std::move(hooks)) {
  setObjectName(u"幻枢客户端"_s);
  setWindowTitle(u"幻枢客户端"_s);
  resize(851, 500);
  move(50, 50);

  pages_ = new QTabWidget(this);
  pages_->setObjectName(u"选择夹1"_s);
  pages_->addTab(build_log_page(), u"日志公告"_s);
  pages_->addTab(build_basic_page(), u"基本配置"_s);
  pages_->addTab(build_grant_page(), u"群授权"_s);
  pages_->addTab(build_lab_page(), u"实验室"_s);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(build_side_panel());
  layout->addWidget(pages_, 1);

  build_menus();

  sweep_timer_ = new QTimer(this);
  sweep_timer_->setObjectName(u"时钟1"_s);
  sweep_timer_->setInterval(kSweepIntervalMs);
  connect(sweep_timer_, &QTimer::timeout, this, [this] { sweep_tick(); });
  update_timer_ = new QTimer(this);
  update_timer_->setObjectName(u"时钟2"_s);
  update_timer_->setInterval(kUpdateIntervalMs);
  connect(update_timer_, &QTimer::timeout, this, [this] { update_check(); });
}

ControlWindow::~ControlWindow() { teardown(); }

QWidget* ControlWindow::build_side_panel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(u"侧栏"_s);
  panel->setFixedWidth(110);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(2, 8, 2, 2);
  version_ = new QLabel(panel);
  version_->setObjectName(u"标签1"_s);
  version_->setAlignment(Qt::AlignCenter);
  v->addWidget(version_);
  v->addSpacing(8);

  struct PageButton {
    std::u16string_view caption;
    int page;
  };
  constexpr PageButton kPageButtons[] = {{u"日志公告", 0}, {u"基本配置", 1}, {u"群授权", 2}};
  for (const PageButton& pb : kPageButtons) {
    auto* b = button(pb.caption, qs(pb.caption), panel);
    b->setMinimumHeight(32);
    int page = pb.page;
    connect(b, &QPushButton::clicked, this, [this, page] { show_page(page); });
    v->addWidget(b);
  }
  auto* radev = button(u"radev", u"radev"_s, panel);
  radev->setMinimumHeight(32);
  connect(radev, &QPushButton::clicked, this, [this] { radev_clicked(); });
  v->addWidget(radev);

  reconnect_ = button(u"重新连接", u"重新连接"_s, panel);
  reconnect_->setMinimumHeight(32);
  reconnect_->setVisible(false);
  connect(reconnect_, &QPushButton::clicked, this, [this] { call(hooks_.reconnect_link); });
  v->addSpacing(12);
  v->addWidget(reconnect_);
  v->addStretch(1);
  return panel;
}

QWidget* ControlWindow::build_log_page() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* head = new QHBoxLayout;
  auto* board = label(u"公告栏", page);
  board->setObjectName(u"公告栏"_s);
  auto* hint = label(u"请详细阅读", page);
  hint->setObjectName(u"请详细阅读"_s);
  head->addWidget(board);
  head->addStretch(1);
  head->addWidget(hint);
  v->addLayout(head);
  announcement_ = multi_edit(u"公告"_s, page, 110);
  announcement_->setReadOnly(true);
  v->addWidget(announcement_);
  log_rows_ = new TextRowsModel(captions(kLogColumns), this);
  log_ = report_table(u"日志"_s, kLogColumns, log_rows_, page);
  v->addWidget(log_, 1);
  connect(log_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { log_menu_->popup(log_->viewport()->mapToGlobal(pos)); });
  return page;
}

QWidget* ControlWindow::build_basic_page() {
  auto* page = new QWidget;
  auto* h = new QHBoxLayout(page);

  auto* left = new QVBoxLayout;
  auto* form = new QGridLayout;
  struct Row {
    std::u16string_view caption;
    QWidget* control;
  };
  reply_mode_ = combo(u"组合框1"_s, {u"文本回复", u"卡片回复"}, page);
  const Row rows[] = {
      {u"机器人QQ：", line_edit(u"编辑框1"_s, page)},
      {u"主人QQ：", line_edit(u"编辑框2"_s, page)},
      {u"", label(u"Ps：多个主人用|分割", page)},
      {u"回复方式：", reply_mode_},
      {u"卡片尾巴：", line_edit(u"编辑框10"_s, page)},
      {u"尾巴图标：", line_edit(u"编辑框11"_s, page)},
  };
  int r = 0;
  for (const Row& row : rows) {
    if (!row.caption.empty()) form->addWidget(label(row.caption, page), r, 0);
    form->addWidget(row.control, r, 1);
    ++r;
  }
  left->addLayout(form);
  auto* save = button(u"保存", u"保存基本配置"_s, page);
  connect(save, &QPushButton::clicked, this, [this] { save_basic(); });
  left->addWidget(save);
  left->addSpacing(10);
  auto* notice =
      label(u"用户数据云端保存不可自定义\r\n\r\n插件使用问题请加入交流群：\r\n270418953", page);
  notice->setObjectName(u"说明"_s);
  notice->setFrameShape(QFrame::StyledPanel);
  notice->setWordWrap(true);
  notice->setAlignment(Qt::AlignCenter);
  notice->setMinimumHeight(90);
  left->addWidget(notice);
  left->addStretch(1);

  menus_ = report_list(u"超级列表框2"_s, kMenuColumns, page);
  connect(menus_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { menu_menu_->popup(menus_->viewport()->mapToGlobal(pos)); });

  auto* left_box = new QWidget(page);
  left_box->setLayout(left);
  left_box->setFixedWidth(260);
  h->addWidget(left_box);
  h->addWidget(menus_, 1);
  return page;
}

QWidget* ControlWindow::build_grant_page() {
  auto* page = new QWidget;
  auto* h = new QHBoxLayout(page);

  auto* settings = new QGroupBox(u"群授权设置"_s, page);
  settings->setObjectName(u"群授权设置"_s);
  auto* g = new QGridLayout(settings);
  g->setVerticalSpacing(3);
  int r = 0;
  g->addWidget(label(u"机器人进群自动授权：", settings), r, 0);
  g->addWidget(line_edit(u"编辑框3"_s, settings), r, 1);
  g->addWidget(label(u" 天【为空不授权】", settings), r++, 2);
  g->addWidget(label(u"授权到期前：", settings), r, 0);
  g->addWidget(line_edit(u"编辑框4"_s, settings), r, 1);
  g->addWidget(label(u" 小时发送欲到期提示", settings), r++, 2);
  g->addWidget(label(u"授权到期将：", settings), r, 0);
  g->addWidget(combo(u"组合框2"_s, {u"自动退群", u"不处理群消息"}, settings), r++, 1, 1, 2);
  auto* accept = new QRadioButton(u"机器人被邀请进群同意\\拒绝"_s, settings);
  accept->setObjectName(u"单选框1"_s);
  accept->setAutoExclusive(false);  // alone in its page: unselecting must be possible
  g->addWidget(accept, r++, 0, 1, 3);
  struct Multi {
    std::u16string_view caption;
    QString name;
  };
  const Multi multis[] = {{u"机器人进群提示：", u"编辑框5"_s},
                          {u"授权欲到期提示内容：", u"编辑框6"_s},
                          {u"授权到期提示内容：", u"编辑框7"_s}};
  for (const Multi& m : multis) {
    g->addWidget(label(m.caption, settings), r++, 0, 1, 3);
    g->addWidget(multi_edit(m.name, settings, 52), r++, 0, 1, 3);
  }
  g->addWidget(label(u"支持变量：【到期时间】【自动授权天数】", settings), r++, 0, 1, 3);
  g->setRowStretch(r, 1);

  auto* view = new QGroupBox(u"群授权查看"_s, page);
  view->setObjectName(u"群授权查看"_s);
  auto* v = new QGridLayout(view);
  v->setVerticalSpacing(3);
  grant_rows_ = new TextRowsModel(captions(kGrantColumns), this);
  grants_ = report_view(u"授权列表"_s, kGrantColumns, grant_rows_, view);
  connect(grants_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { grant_menu_->popup(grants_->viewport()->mapToGlobal(pos)); });
  r = 0;
  v->addWidget(grants_, r++, 0, 1, 2);
  auto* refresh = button(u"刷新", u"刷新"_s, view);
  connect(refresh, &QPushButton::clicked, this, [this] { call(hooks_.refresh_grant_list); });
  v->addWidget(refresh, r++, 1);
  v->addWidget(label(u"授权机器人唯一主人：", view), r, 0);
  v->addWidget(line_edit(u"编辑框8"_s, view), r++, 1);
  auto* notify = new QCheckBox(u"被邀请进群/授权到期通知主人"_s, view);
  notify->setObjectName(u"选择框1"_s);
  v->addWidget(notify, r++, 0, 1, 2);
  v->addWidget(label(u"被拉进群免费授权次数：", view), r, 0);
  v->addWidget(line_edit(u"编辑框9"_s, view), r++, 1);
  auto* tip = label(
      u"温馨提示：如需添加授权时间，授权机器人唯一主人私聊对应机器人\r\n发送：授权+群号*天数  "
      u"例：授权270418953*99",
      view);
  tip->setWordWrap(true);
  v->addWidget(tip, r++, 0, 1, 2);
  auto* save = button(u"保存", u"保存群授权"_s, view);
  connect(save, &QPushButton::clicked, this, [this] { save_grants(); });
  v->addWidget(save, r++, 0, 1, 2);
  v->setRowStretch(0, 1);

  h->addWidget(settings, 1);
  h->addWidget(view, 1);
  return page;
}

QWidget* ControlWindow::build_lab_page() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* box = new QGroupBox(u"实验室第一期 - 语音回复"_s, page);
  box->setObjectName(u"实验室第一期 - 语音回复"_s);
  auto* bv = new QVBoxLayout(box);
  voice_ = new QCheckBox(u"打开语音回复"_s, box);
  voice_->setObjectName(u"打开语音回复"_s);
  connect(voice_, &QCheckBox::clicked, this, [this](bool checked) { voice_clicked(checked); });
  bv->addWidget(voice_);
  auto* help = label(
      u"语音配置文件位于\"/幻枢/"
      u"config.ini\"文件夹下。\r\n可配置项目：发音人、语速、音量、删除缓存文件\r\n"
      u"详细配置请查看根目录下的《幻枢更新日志》\r\n\r\n同时，开启语音回复之后会提供两个内置功能："
      u"\r\n"
      u"1.说+文本 => 说出指定文本\r\n2.唱+歌曲名称 => 唱指定歌曲（等待添加）",
      box);
  help->setObjectName(u"语音说明"_s);
  help->setWordWrap(true);
  bv->addWidget(help);
  bv->addStretch(1);
  v->addWidget(box);
  return page;
}

void ControlWindow::build_menus() {
  // Pop-ups only: none of them sits in a menu bar.
  menu_menu_ = new QMenu(u"菜单"_s, this);
  menu_menu_->setObjectName(u"菜单"_s);
  connect(menu_item(menu_menu_, u"修改"), &QAction::triggered, this,
          [this] { open_menu_editor(true); });
  connect(menu_item(menu_menu_, u"添加"), &QAction::triggered, this,
          [this] { open_menu_editor(false); });
  connect(menu_item(menu_menu_, u"删除"), &QAction::triggered, this, [this] { delete_menu(); });

  grant_menu_ = new QMenu(u"群授权"_s, this);
  grant_menu_->setObjectName(u"群授权"_s);
  connect(menu_item(grant_menu_, u"开启机器人"), &QAction::triggered, this,
          [this] { grant_action(hooks_.grant_switch_on); });
  connect(menu_item(grant_menu_, u"关闭机器人"), &QAction::triggered, this,
          [this] { grant_action(hooks_.grant_switch_off); });
  connect(menu_item(grant_menu_, u"退出该群"), &QAction::triggered, this,
          [this] { grant_action(hooks_.grant_quit_group); });

  log_menu_ = new QMenu(u"日志操作"_s, this);
  log_menu_->setObjectName(u"日志操作"_s);
  connect(menu_item(log_menu_, u"清空"), &QAction::triggered, this, [this] { log_rows_->clear(); });
  connect(menu_item(log_menu_, u"复制本条"), &QAction::triggered, this, [this] { copy_log_row(); });
}

void ControlWindow::start() {
  version_->setText(crlf_caption(u"Ver1.0.5\r\nTest2.0.1.1"));
  ctx_.view.attach_window_view(this);  // log rows and settings now reach the window
  sweep_timer_->start();
  update_timer_->start();
  call(hooks_.connect_link);
}

void ControlWindow::close_without_asking() {
  force_close_ = true;
  close();
}

MenuEditor* ControlWindow::menu_editor() const { return editor_; }

void ControlWindow::show_page(int index) { pages_->setCurrentIndex(index); }

bool ControlWindow::save_screenshot(const QString& png_path, int index) {
  if (index < 0 || index >= pages_->count()) return false;
  int before = pages_->currentIndex();
  show_page(index);
  if (log_scroll_pending_) {  // the picture shows the rows written up to now
    log_->setUpdatesEnabled(true);
    log_->scrollToBottom();
  }
  QPixmap shot = grab();
  show_page(before);
  return !shot.isNull() && shot.save(png_path, "PNG");
}

void ControlWindow::refresh_menu_list() {
  menus_->clear();
  for (const MenuEntry& menu : menu_entries(ctx_)) {
    auto* item = new QTreeWidgetItem(menus_, QStringList{to_qt(menu.command), to_qt(menu.reply)});
    item->setData(0, kCommandRole, bytes(menu.command));
    item->setData(0, kReplyRole, bytes(menu.reply));
  }
}

void ControlWindow::add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                                const Gbk& content) {
  log_rows_->append_row({time, kind, source, content});
  // The list is drawn again at most once every kLogRedrawMs: drawing a screen of rows
  // costs more than handling a service answer, so a flood of rows (a burst of game
  // answers) is drawn once with its last row scrolled into view, not once per loop turn.
  if (log_scroll_pending_) return;
  log_scroll_pending_ = true;
  log_->setUpdatesEnabled(false);
  QTimer::singleShot(kLogRedrawMs, this, [this] {
    log_scroll_pending_ = false;
    log_->setUpdatesEnabled(true);
    log_->scrollToBottom();
  });
}

void ControlWindow::set_announcement(const Gbk& text) {
  announcement_->setPlainText(crlf_to_qt(text));
}

void ControlWindow::set_reconnect_enabled(bool enabled) { reconnect_->setVisible(enabled); }

void ControlWindow::load_settings() {
  load_fields(ctx_, this, loaded_fields());
  refresh_menu_list();
  call(hooks_.refresh_grant_list);
}

void ControlWindow::show_grant_list(const std::vector<std::vector<Gbk>>& rows) {
  grant_rows_->set_rows(rows);
}

void ControlWindow::show_info_box(const Gbk& text) { info(to_qt(text), QMessageBox::Information); }

void ControlWindow::select_reply_mode(int index) {
  if (index >= 0 && index < reply_mode_->count()) reply_mode_->setCurrentIndex(index);
}

void ControlWindow::call(const std::function<void(Context&)>& hook) {
  if (!hook) return;
  Busy busy(busy_);
  hook(ctx_);
}

void ControlWindow::message_box(QWidget* owner, const QString& title, const QString& text,
                                QMessageBox::Icon icon) {
  if (!hooks_.message_box) return;
  Busy busy(busy_);
  hooks_.message_box(owner, title, text, icon);
}

void ControlWindow::info(const QString& text, QMessageBox::Icon icon) {
  message_box(this, windowTitle(), text, icon);
}

void ControlWindow::save_basic() {
  if (!save_fields(ctx_, this, basic_save_fields()))
    return info(to_qt(kSaveFailed), QMessageBox::Warning);
  info(u"保存成功"_s, QMessageBox::Information);
}

void ControlWindow::save_grants() {
  if (!save_fields(ctx_, this, grant_save_fields()))
    return info(to_qt(kSaveFailed), QMessageBox::Warning);
  info(u"保存成功"_s, QMessageBox::Information);
}

void ControlWindow::voice_clicked(bool checked) {
  if (checked && !set_setting(ctx_, "基本配置", "回复方式", "语音回复"))
    info(to_qt(kSaveFailed), QMessageBox::Warning);
}

void ControlWindow::radev_clicked() {
  show_page(3);
  if (setting(ctx_, "基本配置", "回复方式") == "语音回复") voice_->setChecked(true);
}

void ControlWindow::open_menu_editor(bool edit) {
  QTreeWidgetItem* item = menus_->currentItem();
  if (edit && (!item || !item->isSelected())) return;
  auto* editor = new MenuEditor(
      ctx_,
      [this](QWidget* owner, const QString& title, const QString& text, QMessageBox::Icon icon) {
        message_box(owner, title, text, icon);
      },
      [this] { refresh_menu_list(); }, this);
  editor->setWindowFlag(Qt::Window);
  if (edit) {
    editor->set_menu(gbk_of(item->data(0, kCommandRole)), gbk_of(item->data(0, kReplyRole)));
  } else {
    editor->setWindowModality(Qt::ApplicationModal);
  }
  editor_ = editor;
  editor->show();
}

void ControlWindow::delete_menu() {
  QTreeWidgetItem* item = menus_->currentItem();
  if (!item || !item->isSelected()) return;
  if (!remove_menu(ctx_, gbk_of(item->data(0, kCommandRole))))
    info(to_qt(kSaveFailed), QMessageBox::Warning);
  refresh_menu_list();
}

void ControlWindow::copy_log_row() {
  const QModelIndex current = log_->currentIndex();
  if (!current.isValid() || !log_->selectionModel()->isSelected(current)) return;
  QStringList cells;
  for (int i = 0; i < log_rows_->columnCount(); ++i)
    cells << to_qt(log_rows_->cell(current.row(), i));
  QGuiApplication::clipboard()->setText(cells.join(u','));
}

void ControlWindow::grant_action(const std::function<void(Context&, const Gbk&)>& action) {
  const QModelIndex current = grants_->currentIndex();
  if (!action || !current.isValid() || !grants_->selectionModel()->isSelected(current)) return;
  Gbk group = grant_rows_->cell(current.row(), 0);
  Busy busy(busy_);
  action(ctx_, group);
}

void ControlWindow::sweep_tick() {
  // A tick that falls due while one is still sending (the voice reply runs the loop) is dropped.
  if (in_sweep_ || torn_down_ || !hooks_.sweep_tick) return;
  in_sweep_ = true;
  bool more = false;
  call([&](Context& ctx) { more = hooks_.sweep_tick(ctx); });
  in_sweep_ = false;
  // While the sweep's work on a large file is under way its steps follow one another
  // at once, the events that came meanwhile handled between them.
  if (!torn_down_ && sweep_timer_->isActive()) sweep_timer_->start(more ? 0 : kSweepIntervalMs);
}

void ControlWindow::update_check() {
  if (in_update_ || torn_down_ || !hooks_.update_check) return;
  in_update_ = true;
  call(hooks_.update_check);
  in_update_ = false;
}

bool ControlWindow::event(QEvent* e) {
  bool handled = QWidget::event(e);
  if (e->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    update_check();
  }
  return handled;
}

void ControlWindow::closeEvent(QCloseEvent* e) {
  if (torn_down_) {
    e->accept();
    return;
  }
  if (!force_close_) {
    bool yes = true;
    if (hooks_.ask_yes_no) {
      Busy busy(busy_);
      yes = hooks_.ask_yes_no(
          this, u"注意！"_s, crlf_caption(u"确定关闭客户端吗？！\r\n关闭之后所有功能将无法使用！"));
    }
    if (torn_down_) {  // closed without asking while the question was open
      e->accept();
      return;
    }
    if (!yes) {
      e->ignore();
      showMinimized();
      return;
    }
  }
  e->accept();
  teardown();
  deleteLater();
}

void ControlWindow::teardown() {
  if (torn_down_) return;
  torn_down_ = true;
  sweep_timer_->stop();
  update_timer_->stop();
  if (hooks_.close_link) hooks_.close_link(ctx_);
  ctx_.connected = false;
  ctx_.view.attach_window_view(nullptr);
}

}  // namespace hs
