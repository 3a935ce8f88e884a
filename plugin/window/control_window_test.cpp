#include "window/control_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include "frame/config.h"
#include "window/menu_editor.h"
#include "window_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace hs::test {
namespace {

QString qs(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// What a control shows, as GBK: the text of a box, or "checked" / "unchecked".
Gbk shown(QWidget* root, std::u16string_view name) {
  QWidget* w = child<QWidget>(root, name);
  if (!w) return "<missing>";
  if (auto* e = qobject_cast<QLineEdit*>(w)) return from_qt(e->text());
  if (auto* c = qobject_cast<QComboBox*>(w)) return from_qt(c->currentText());
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return from_qt(p->toPlainText());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? "checked" : "unchecked";
  return "<unknown>";
}

// Types into a control like the operator: text boxes get the text, buttons "checked"/"unchecked".
void enter(QWidget* root, std::u16string_view name, const QString& value) {
  QWidget* w = child<QWidget>(root, name);
  ASSERT_NE(w, nullptr) << from_qt(qs(name));
  if (auto* e = qobject_cast<QLineEdit*>(w))
    e->setText(value);
  else if (auto* c = qobject_cast<QComboBox*>(w))
    c->setEditText(value);
  else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
    p->setPlainText(value);
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setChecked(value == u"checked"_s);
}

QAction* action(QMenu* menu, std::u16string_view caption) {
  for (QAction* a : menu->actions())
    if (a->text() == qs(caption)) return a;
  return nullptr;
}

std::vector<Gbk> row(QTreeWidgetItem* item) {
  std::vector<Gbk> cells;
  for (int i = 0; i < item->columnCount(); ++i) cells.push_back(from_qt(item->text(i)));
  return cells;
}

std::vector<std::vector<Gbk>> rows(QTreeWidget* list) {
  std::vector<std::vector<Gbk>> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(row(list->topLevelItem(i)));
  return out;
}

// A list's column width, a tree's or a table's.
int column_width(QAbstractItemView* list, int column) {
  if (auto* table = qobject_cast<QTableView*>(list)) return table->columnWidth(column);
  return static_cast<QTreeView*>(list)->columnWidth(column);
}

// The rows of a list over a model, as shown.
std::vector<std::vector<Gbk>> rows(QAbstractItemView* list) {
  std::vector<std::vector<Gbk>> out;
  const QAbstractItemModel* m = list->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    std::vector<Gbk> cells;
    for (int c = 0; c < m->columnCount(); ++c)
      cells.push_back(from_qt(m->index(r, c).data().toString()));
    out.push_back(cells);
  }
  return out;
}

class ControlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { win = new ControlWindow(tc.ctx, rec.hooks()); }
  void TearDown() override {
    delete win.data();
    run_deferred_deletes();
  }

  std::filesystem::path file(GbkView relative) { return data_path(tc.ctx, relative); }
  Gbk config(GbkView section, GbkView key) { return setting(tc.ctx, section, key); }
  QPushButton* button(std::u16string_view name) { return child<QPushButton>(win, name); }
  void click(std::u16string_view name) {
    QPushButton* b = button(name);
    ASSERT_NE(b, nullptr) << from_qt(qs(name));
    b->click();
  }
  void select(QTreeWidget* list, int index) { list->setCurrentItem(list->topLevelItem(index)); }
  void select(QAbstractItemView* list, int index) {
    list->setCurrentIndex(list->model()->index(index, 0));
  }
  void write_menus(std::initializer_list<std::pair<const char*, const char*>> menus) {
    for (auto [command, reply] : menus) tc.set(kMenuIni, command, "返回", reply);
  }

  ForwardingView view;
  TestContext tc{{.view = &view}};
  HookRecorder rec;
  QPointer<ControlWindow> win;
};

// ---- Layout and captions ----

TEST_F(ControlWindowTest, WindowPagesAndButtonsCarryTheirCaptions) {
  EXPECT_EQ(from_qt(win->windowTitle()), "幻枢客户端");
  EXPECT_EQ(win->size(), QSize(851, 500));
  EXPECT_EQ(win->pos(), QPoint(50, 50));
  ASSERT_EQ(win->pages()->count(), 4);
  const char* kPages[] = {"日志公告", "基本配置", "群授权", "实验室"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(from_qt(win->pages()->tabText(i)), kPages[i]);

  struct Case {
    std::u16string_view name;
    const char* caption;
  };
  const Case kButtons[] = {
      {u"日志公告", "日志公告"},
      {u"基本配置", "基本配置"},
      {u"群授权", "群授权"},
      {u"radev", "radev"},
      {u"重新连接", "重新连接"},
      {u"刷新", "刷新"},
      {u"保存基本配置", "保存"},
      {u"保存群授权", "保存"},
      {u"单选框1", "机器人被邀请进群同意\\拒绝"},
      {u"选择框1", "被邀请进群/授权到期通知主人"},
      {u"打开语音回复", "打开语音回复"},
  };
  for (const Case& c : kButtons) {
    auto* b = child<QAbstractButton>(win, c.name);
    ASSERT_NE(b, nullptr) << c.caption;
    EXPECT_EQ(from_qt(b->text()), c.caption);
  }
  EXPECT_TRUE(win->reconnect_button()->isHidden());
}

TEST_F(ControlWindowTest, LabelsOfEveryPageAreShown) {
  QStringList texts;
  for (QLabel* l : win->findChildren<QLabel*>()) texts << l->text();
  const std::u16string_view kLabels[] = {
      u"公告栏",
      u"请详细阅读",
      u"机器人QQ：",
      u"主人QQ：",
      u"Ps：多个主人用|分割",
      u"回复方式：",
      u"卡片尾巴：",
      u"尾巴图标：",
      u"机器人进群自动授权：",
      u" 天【为空不授权】",
      u"授权到期前：",
      u" 小时发送欲到期提示",
      u"授权到期将：",
      u"机器人进群提示：",
      u"授权欲到期提示内容：",
      u"授权到期提示内容：",
      u"支持变量：【到期时间】【自动授权天数】",
      u"授权机器人唯一主人：",
      u"被拉进群免费授权次数：",
      u"温馨提示：如需添加授权时间，授权机器人唯一主人私聊对应机器人\n发送：授权+群号*天数  "
      u"例：授权270418953*99",
  };
  for (auto l : kLabels) EXPECT_TRUE(texts.contains(qs(l))) << from_qt(qs(l));
  bool support_group = false;
  for (const QString& t : texts)
    support_group |= t.contains(u"用户数据云端保存不可自定义"_s) && t.contains(u"270418953"_s);
  EXPECT_TRUE(support_group);
}

TEST_F(ControlWindowTest, ListsHaveTheirColumnsAndBoxesTheirItems) {
  struct Case {
    QAbstractItemView* list;
    std::vector<std::pair<const char*, int>> columns;  // caption, width (0: any)
  };
  const Case kCases[] = {
      {win->log_list(),
       {{"      时间", 100}, {"状态", 60}, {"来源", 100}, {"             内容", 1000}}},
      {win->menu_list(), {{"      菜单指令", 150}, {"菜单内容", 400}}},
      {win->grant_list(), {{"群号", 0}, {"机器状态", 0}, {"授权到期时间", 0}}},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(c.list->model()->columnCount(), static_cast<int>(c.columns.size()));
    for (int i = 0; i < c.list->model()->columnCount(); ++i) {
      EXPECT_EQ(from_qt(c.list->model()->headerData(i, Qt::Horizontal).toString()),
                c.columns[i].first);
      if (c.columns[i].second) {
        EXPECT_EQ(column_width(c.list, i), c.columns[i].second);
      }
    }
  }
  EXPECT_EQ(from_qt(win->log_list()->objectName()), "日志");
  EXPECT_EQ(from_qt(win->menu_list()->objectName()), "超级列表框2");
  EXPECT_EQ(from_qt(win->grant_list()->objectName()), "授权列表");

  struct Combo {
    std::u16string_view name;
    std::vector<Gbk> items;
  };
  const Combo kCombos[] = {{u"组合框1", {"文本回复", "卡片回复"}},
                           {u"组合框2", {"自动退群", "不处理群消息"}}};
  for (const Combo& c : kCombos) {
    auto* box = child<QComboBox>(win, c.name);
    ASSERT_NE(box, nullptr);
    std::vector<Gbk> items;
    for (int i = 0; i < box->count(); ++i) items.push_back(from_qt(box->itemText(i)));
    EXPECT_EQ(items, c.items);
  }

  struct Menu {
    QMenu* menu;
    const char* name;
    std::vector<Gbk> items;
  };
  const Menu kMenus[] = {{win->menu_menu(), "菜单", {"修改", "添加", "删除"}},
                         {win->grant_menu(), "群授权", {"开启机器人", "关闭机器人", "退出该群"}},
                         {win->log_menu(), "日志操作", {"清空", "复制本条"}}};
  for (const Menu& m : kMenus) {
    EXPECT_EQ(from_qt(m.menu->title()), m.name);
    std::vector<Gbk> items;
    for (QAction* a : m.menu->actions()) items.push_back(from_qt(a->text()));
    EXPECT_EQ(items, m.items);
  }
}

TEST_F(ControlWindowTest, SideButtonsShowTheirPages) {
  struct Case {
    std::u16string_view button;
    int page;
  };
  const Case kCases[] = {{u"基本配置", 1}, {u"群授权", 2}, {u"radev", 3}, {u"日志公告", 0}};
  for (const Case& c : kCases) {
    click(c.button);
    EXPECT_EQ(win->pages()->currentIndex(), c.page);
  }
}

TEST_F(ControlWindowTest, RightClicksOpenThePopUps) {
  win->show();
  struct Case {
    QAbstractItemView* list;
    QMenu* menu;
  };
  const Case kCases[] = {{win->log_list(), win->log_menu()},
                         {win->menu_list(), win->menu_menu()},
                         {win->grant_list(), win->grant_menu()}};
  for (const Case& c : kCases) {
    emit c.list->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(c.menu->isVisible()) << from_qt(c.menu->title());
    c.menu->hide();
  }
}

// ---- Creation, link, timers ----

TEST_F(ControlWindowTest, CreationShowsVersionAttachesViewStartsTimersAndConnects) {
  EXPECT_EQ(from_qt(child<QLabel>(win, u"标签1")->text()), "");
  // Rows the link writes while it connects reach the window already.
  rec.during_connect = [&] { log_row(tc.ctx, "提示", "本机", "连接服务器成功！请愉快的使用"); };
  win->start();
  EXPECT_EQ(from_qt(child<QLabel>(win, u"标签1")->text()), "Ver1.0.5\nTest2.0.1.1");
  EXPECT_EQ(view.attaches, (std::vector<Call>{{"attach", {"window"}}}));
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"connect_link", {}}}));
  EXPECT_EQ(
      rows(win->log_list()),
      (std::vector<std::vector<Gbk>>{{"14:7:9", "提示", "本机", "连接服务器成功！请愉快的使用"}}));

  struct Timer {
    QTimer* timer;
    const char* name;
    int interval;
  };
  const Timer kTimers[] = {{win->sweep_timer(), "时钟1", 1000},
                           {win->update_timer(), "时钟2", 43200000}};
  for (const Timer& t : kTimers) {
    EXPECT_EQ(from_qt(t.timer->objectName()), t.name);
    EXPECT_EQ(t.timer->interval(), t.interval);
    EXPECT_TRUE(t.timer->isActive());
  }
}

TEST_F(ControlWindowTest, TimerTicksRunTheSweepAndTheUpdateCheck) {
  win->start();
  rec.calls.clear();
  QMetaObject::invokeMethod(win->sweep_timer(), "timeout");
  QMetaObject::invokeMethod(win->update_timer(), "timeout");
  QMetaObject::invokeMethod(win->sweep_timer(), "timeout");
  EXPECT_EQ(rec.calls,
            (std::vector<Call>{{"sweep_tick", {}}, {"update_check", {}}, {"sweep_tick", {}}}));
}

// While the sweep has work under way its next tick comes at once; then the second again.
TEST_F(ControlWindowTest, TheSweepTicksAgainAtOnceWhileItHasWork) {
  win->start();
  rec.sweep_more = true;
  QMetaObject::invokeMethod(win->sweep_timer(), "timeout");
  EXPECT_EQ(win->sweep_timer()->interval(), 0);
  EXPECT_TRUE(win->sweep_timer()->isActive());
  rec.sweep_more = false;
  QMetaObject::invokeMethod(win->sweep_timer(), "timeout");
  EXPECT_EQ(win->sweep_timer()->interval(), 1000);
  EXPECT_TRUE(win->sweep_timer()->isActive());
}

TEST_F(ControlWindowTest, SweepTickDueDuringATickIsDropped) {
  win->start();
  rec.calls.clear();
  int nested = 0;
  rec.during_sweep = [&] {
    if (nested++ == 0) QMetaObject::invokeMethod(win->sweep_timer(), "timeout");
  };
  QMetaObject::invokeMethod(win->sweep_timer(), "timeout");
  EXPECT_EQ(rec.of("sweep_tick").size(), 1u);
  QMetaObject::invokeMethod(win->sweep_timer(), "timeout");
  EXPECT_EQ(rec.of("sweep_tick").size(), 2u);
}

TEST_F(ControlWindowTest, FirstActivationRunsTheUpdateCheckOnce) {
  win->start();
  rec.calls.clear();
  for (int i = 0; i < 3; ++i) {
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(win, &activate);
  }
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"update_check", {}}}));
}

TEST_F(ControlWindowTest, ReconnectButtonIsShownByTheLinkAndReconnects) {
  win->start();
  rec.calls.clear();
  view.set_reconnect_enabled(true);
  EXPECT_FALSE(win->reconnect_button()->isHidden());
  click(u"重新连接");
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"reconnect_link", {}}}));
  view.set_reconnect_enabled(false);
  EXPECT_TRUE(win->reconnect_button()->isHidden());
}

// ---- Close question and destruction ----

TEST_F(ControlWindowTest, NoToTheCloseQuestionMinimisesAndKeepsEverythingRunning) {
  win->start();
  win->show();
  tc.ctx.connected = true;
  rec.calls.clear();
  rec.answer_yes = false;
  EXPECT_FALSE(win->close());
  run_deferred_deletes();
  ASSERT_TRUE(win);
  EXPECT_EQ(rec.calls,
            (std::vector<Call>{
                {"ask_yes_no", {"注意！", "确定关闭客户端吗？！\n关闭之后所有功能将无法使用！"}}}));
  EXPECT_TRUE(win->isMinimized());
  EXPECT_TRUE(win->is_open());
  EXPECT_TRUE(tc.ctx.connected);
  EXPECT_TRUE(win->sweep_timer()->isActive());
  EXPECT_TRUE(win->update_timer()->isActive());
  view.add_log_row("1:2:3", "提示", "本机", "still here");
  EXPECT_EQ(win->log_list()->model()->rowCount(), 1);
}

TEST_F(ControlWindowTest, LogRowsAreAppendedAndTheLastIsScrolledIntoView) {
  win->start();
  win->show();
  for (int i = 0; i < 500; ++i)
    view.add_log_row("1:2:3", "输入", "777", "第" + std::to_string(i) + "条");
  ASSERT_EQ(win->log_list()->model()->rowCount(), 500);
  QTableView* log = win->log_list();
  // Drawn and scrolled once, a moment after the first new row: the loop runs until the
  // list has scrolled (bounded).
  QEventLoop scrolled;
  QObject::connect(log->verticalScrollBar(), &QScrollBar::valueChanged, &scrolled,
                   &QEventLoop::quit);
  QTimer::singleShot(10000, &scrolled, &QEventLoop::quit);
  scrolled.exec();
  QCoreApplication::processEvents();
  const QModelIndex last = log->model()->index(499, 3);
  EXPECT_EQ(from_qt(last.data().toString()), "第499条");
  EXPECT_TRUE(log->viewport()->rect().intersects(log->visualRect(last)));
  EXPECT_FALSE(log->viewport()->rect().intersects(log->visualRect(log->model()->index(0, 3))));
}

TEST_F(ControlWindowTest, YesToTheCloseQuestionEndsLinkTimersAndWindow) {
  win->start();
  win->show();
  tc.ctx.connected = true;
  QTimer* sweep = win->sweep_timer();
  rec.calls.clear();
  rec.answer_yes = true;
  EXPECT_TRUE(win->close());
  EXPECT_FALSE(win->is_open());
  EXPECT_FALSE(sweep->isActive());
  EXPECT_FALSE(tc.ctx.connected);
  EXPECT_EQ(rec.calls,
            (std::vector<Call>{
                {"ask_yes_no", {"注意！", "确定关闭客户端吗？！\n关闭之后所有功能将无法使用！"}},
                {"close_link", {"connected"}}}));
  EXPECT_EQ(view.attaches.back(), (Call{"attach", {"none"}}));
  run_deferred_deletes();
  EXPECT_FALSE(win);
}

TEST_F(ControlWindowTest, ClosingWithoutAskingAndDeletingClearTheConnectedFlag) {
  win->start();
  tc.ctx.connected = true;
  rec.calls.clear();
  win->close_without_asking();
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"close_link", {"connected"}}}));
  EXPECT_FALSE(tc.ctx.connected);

  // A window destroyed any other way clears the flag too, once.
  auto* other = new ControlWindow(tc.ctx, rec.hooks());
  other->start();
  tc.ctx.connected = true;
  rec.calls.clear();
  delete other;
  EXPECT_FALSE(tc.ctx.connected);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"close_link", {"connected"}}}));
}

// ---- Settings pages ----

struct FieldCase {
  const char* section;
  const char* key;
  const char* stored;
  std::u16string_view control;
  const char* shown;
};

const FieldCase kLoaded[] = {
    {"基本配置", "机器人QQ", "10001", u"编辑框1", "10001"},
    {"基本配置", "主人QQ", "111|222", u"编辑框2", "111|222"},
    {"基本配置", "回复方式", "语音回复", u"组合框1", "语音回复"},
    {"基本配置", "卡片尾巴", "来自幻枢", u"编辑框10", "来自幻枢"},
    {"基本配置", "尾巴图标", "http://icon.example/1.png", u"编辑框11", "http://icon.example/1.png"},
    {"授权配置", "自动授权天数", "3", u"编辑框3", "3"},
    {"授权配置", "授权到期前", "24", u"编辑框4", "24"},
    {"授权配置", "授权到期将", "不处理群消息", u"组合框2", "不处理群消息"},
    {"授权配置", "机器人进群提示", "欢迎\\n到期：【到期时间】", u"编辑框5",
     "欢迎\n到期：【到期时间】"},
    {"授权配置", "授权欲到期提示", "一\\n二\\n三", u"编辑框6", "一\n二\n三"},
    {"授权配置", "授权到期提示", "已到期", u"编辑框7", "已到期"},
    {"授权配置", "主人", "12345", u"编辑框8", "12345"},
    {"授权配置", "免费授权次数", "2", u"编辑框9", "2"},
    {"授权配置", "被邀请进群", "同意", u"单选框1", "checked"},
    {"授权配置", "通知", "真", u"选择框1", "checked"},
};

TEST_F(ControlWindowTest, LoadSettingsFillsEveryControlThenTheLists) {
  for (const FieldCase& c : kLoaded) tc.set(kConfigIni, c.section, c.key, c.stored);
  write_menus({{"签到", "签到成功\\n明天再来"}, {"菜单", "功能列表"}});
  view.load_settings();  // not attached: nothing happens
  EXPECT_EQ(shown(win, u"编辑框1"), "");
  win->start();
  rec.calls.clear();
  view.load_settings();
  for (const FieldCase& c : kLoaded) EXPECT_EQ(shown(win, c.control), c.shown) << c.key;
  EXPECT_EQ(rows(win->menu_list()),
            (std::vector<std::vector<Gbk>>{{"签到", "签到成功\\n明天再来"}, {"菜单", "功能列表"}}));
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"refresh_grant_list", {}}}));
}

TEST_F(ControlWindowTest, OnlyTheExactWordsSelectTheRadioAndTickTheCheckBox) {
  struct Case {
    const char* accept;
    const char* notify;
    const char* radio;
    const char* check;
  };
  const Case kCases[] = {
      {"拒绝", "假", "unchecked", "unchecked"},
      {"", "", "unchecked", "unchecked"},
      {"同意", "真真", "checked", "unchecked"},
      {"同意了", "真", "unchecked", "checked"},
  };
  for (const Case& c : kCases) {
    enter(win, u"单选框1", u"checked"_s);  // a loaded value replaces whatever was shown
    enter(win, u"选择框1", u"checked"_s);
    tc.set(kConfigIni, "授权配置", "被邀请进群", c.accept);
    tc.set(kConfigIni, "授权配置", "通知", c.notify);
    win->load_settings();
    EXPECT_EQ(shown(win, u"单选框1"), c.radio) << c.accept;
    EXPECT_EQ(shown(win, u"选择框1"), c.check) << c.notify;
  }
}

TEST_F(ControlWindowTest, SaveOnPageOneWritesTheBasicSettingsInOrder) {
  enter(win, u"编辑框1", u"10001"_s);
  enter(win, u"编辑框2", u"111|222"_s);
  enter(win, u"组合框1", u"文本回复"_s);
  enter(win, u"编辑框10", u"尾巴"_s);
  enter(win, u"编辑框11", u""_s);
  click(u"保存基本配置");
  auto cfg = file(kConfigIni);
  EXPECT_EQ(tc.ini.keys(cfg, "基本配置"),
            (std::vector<Gbk>{"机器人QQ", "主人QQ", "回复方式", "卡片尾巴", "尾巴图标"}));
  EXPECT_EQ(tc.ini.sections(cfg), (std::vector<Gbk>{"基本配置"}));
  const std::pair<const char*, const char*> kExpected[] = {{"机器人QQ", "10001"},
                                                           {"主人QQ", "111|222"},
                                                           {"回复方式", "文本回复"},
                                                           {"卡片尾巴", "尾巴"},
                                                           {"尾巴图标", ""}};
  for (auto [key, value] : kExpected) EXPECT_EQ(config("基本配置", key), value) << key;
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"message_box", {"幻枢客户端", "保存成功", "1"}}}));
}

TEST_F(ControlWindowTest, SaveOnPageTwoWritesTheGrantSettingsInOrder) {
  struct Case {
    QString radio, check;
    const char* accept;
    const char* notify;
  };
  const Case kCases[] = {{u"checked"_s, u"unchecked"_s, "同意", "假"},
                         {u"unchecked"_s, u"checked"_s, "拒绝", "真"}};
  for (const Case& c : kCases) {
    std::filesystem::remove(file(kConfigIni));
    enter(win, u"编辑框3", u"7"_s);
    enter(win, u"编辑框4", u"24"_s);
    enter(win, u"组合框2", u"自动退群"_s);
    enter(win, u"编辑框8", u"12345"_s);
    enter(win, u"编辑框9", u"2"_s);
    enter(win, u"单选框1", c.radio);
    enter(win, u"选择框1", c.check);
    enter(win, u"编辑框5", u"欢迎\n到期：【到期时间】"_s);
    enter(win, u"编辑框6", u"第一行\n第二行\n第三行"_s);
    enter(win, u"编辑框7", u""_s);
    click(u"保存群授权");
    auto cfg = file(kConfigIni);
    EXPECT_EQ(tc.ini.keys(cfg, "授权配置"),
              (std::vector<Gbk>{"自动授权天数", "授权到期前", "授权到期将", "主人", "免费授权次数",
                                "被邀请进群", "通知", "机器人进群提示", "授权欲到期提示",
                                "授权到期提示"}));
    const std::pair<const char*, const char*> kExpected[] = {
        {"自动授权天数", "7"},
        {"授权到期前", "24"},
        {"授权到期将", "自动退群"},
        {"主人", "12345"},
        {"免费授权次数", "2"},
        {"被邀请进群", c.accept},
        {"通知", c.notify},
        {"机器人进群提示", "欢迎\\n到期：【到期时间】"},
        {"授权欲到期提示", "第一行\\n第二行\\n第三行"},
        {"授权到期提示", ""},
    };
    for (auto [key, value] : kExpected) EXPECT_EQ(config("授权配置", key), value) << key;
  }
  EXPECT_EQ(rec.of("message_box"),
            (std::vector<Call>(2, Call{"message_box", {"幻枢客户端", "保存成功", "1"}})));
}

TEST_F(ControlWindowTest, LoadThenSaveKeepsEveryStoredValue) {
  for (const FieldCase& c : kLoaded) tc.set(kConfigIni, c.section, c.key, c.stored);
  win->load_settings();
  std::filesystem::remove(file(kConfigIni));
  click(u"保存基本配置");
  click(u"保存群授权");
  for (const FieldCase& c : kLoaded) EXPECT_EQ(config(c.section, c.key), c.stored) << c.key;
}

TEST_F(ControlWindowTest, SavingBeforeAnyLoadWritesEmptyValues) {
  click(u"保存基本配置");
  click(u"保存群授权");
  auto cfg = file(kConfigIni);
  for (const FieldCase& c : kLoaded) {
    EXPECT_TRUE(tc.ini.has_key(cfg, c.section, c.key)) << c.key;
    Gbk expected = Gbk(c.key) == "被邀请进群" ? "拒绝" : Gbk(c.key) == "通知" ? "假" : "";
    EXPECT_EQ(config(c.section, c.key), expected) << c.key;
  }
}

TEST_F(ControlWindowTest, SelectReplyModePicksAnItem) {
  struct Case {
    int index;
    const char* text;
  };
  const Case kCases[] = {{1, "卡片回复"}, {0, "文本回复"}, {5, "文本回复"}, {-1, "文本回复"}};
  for (const Case& c : kCases) {
    win->select_reply_mode(c.index);
    EXPECT_EQ(shown(win, u"组合框1"), c.text) << c.index;
  }
}

// ---- Voice switch ----

TEST_F(ControlWindowTest, TickingTheVoiceBoxWritesVoiceModeAndUntickingWritesNothing) {
  tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  win->voice_box()->click();
  EXPECT_TRUE(win->voice_box()->isChecked());
  EXPECT_EQ(config("基本配置", "回复方式"), "语音回复");
  tc.set(kConfigIni, "基本配置", "回复方式", "卡片回复");
  win->voice_box()->click();
  EXPECT_FALSE(win->voice_box()->isChecked());
  EXPECT_EQ(config("基本配置", "回复方式"), "卡片回复");
}

TEST_F(ControlWindowTest, RadevShowsTheLabAndTicksTheBoxInVoiceMode) {
  struct Case {
    const char* mode;
    bool ticked;
  };
  const Case kCases[] = {{"文本回复", false}, {"", false}, {"语音回复", true}};
  for (const Case& c : kCases) {
    win->show_page(0);
    tc.set(kConfigIni, "基本配置", "回复方式", c.mode);
    click(u"radev");
    EXPECT_EQ(win->pages()->currentIndex(), 3);
    EXPECT_EQ(win->voice_box()->isChecked(), c.ticked) << c.mode;
    EXPECT_EQ(config("基本配置", "回复方式"), c.mode);  // ticking by radev writes nothing
  }
}

// ---- Menu list and editor ----

TEST_F(ControlWindowTest, AddOpensAnEmptyModalEditorThatStoresAThreeLineReply) {
  action(win->menu_menu(), u"添加")->trigger();
  MenuEditor* editor = win->menu_editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(from_qt(editor->windowTitle()), "菜单添加");
  EXPECT_EQ(editor->size(), QSize(276, 355));
  EXPECT_EQ(editor->pos(), QPoint(50, 50));
  EXPECT_EQ(editor->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(shown(editor, u"编辑框1"), "");
  EXPECT_EQ(shown(editor, u"编辑框2"), "");
  EXPECT_EQ(from_qt(editor->ok_button()->text()), "确定");

  enter(editor, u"编辑框1", u"帮助"_s);
  enter(editor, u"编辑框2", u"第一行\n第二行\n第三行"_s);
  editor->ok_button()->click();
  EXPECT_EQ(read_ini(tc.ctx, kMenuIni, "帮助", "返回"), "第一行\\n第二行\\n第三行");
  EXPECT_EQ(rows(win->menu_list()),
            (std::vector<std::vector<Gbk>>{{"帮助", "第一行\\n第二行\\n第三行"}}));
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"message_box", {"菜单添加", "添加成功", "0"}}}));
  EXPECT_TRUE(editor->isVisible());  // stays open

  // No command name: nothing can be stored, the box still appears.
  enter(editor, u"编辑框1", u""_s);
  editor->ok_button()->click();
  EXPECT_EQ(tc.ini.sections(file(kMenuIni)), (std::vector<Gbk>{"帮助"}));
  EXPECT_EQ(rec.of("message_box").size(), 2u);
  editor->close();
}

TEST_F(ControlWindowTest, ModifyEditsTheSelectedMenuModeless) {
  struct Case {
    QString name;
    std::vector<std::vector<Gbk>> menus;
  };
  const Case kCases[] = {
      {u"签到"_s, {{"签到", "新的\\n回复"}, {"菜单", "功能"}}},
      {u"打卡"_s, {{"签到", "旧\\n回复"}, {"菜单", "功能"}, {"打卡", "新的\\n回复"}}},
  };
  for (const Case& c : kCases) {
    std::filesystem::remove(file(kMenuIni));
    write_menus({{"签到", "旧\\n回复"}, {"菜单", "功能"}});
    win->refresh_menu_list();
    select(win->menu_list(), 0);
    action(win->menu_menu(), u"修改")->trigger();
    MenuEditor* editor = win->menu_editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowModality(), Qt::NonModal);
    EXPECT_EQ(shown(editor, u"编辑框1"), "签到");
    EXPECT_EQ(shown(editor, u"编辑框2"), "旧\n回复");
    enter(editor, u"编辑框1", c.name);
    enter(editor, u"编辑框2", u"新的\n回复"_s);
    editor->ok_button()->click();
    EXPECT_EQ(rows(win->menu_list()), c.menus) << from_qt(c.name);
    editor->close();
  }
}

TEST_F(ControlWindowTest, DeleteRemovesTheSelectedMenusSection) {
  write_menus({{"签到", "一"}, {"菜单", "二"}, {"帮助", "三"}});
  win->refresh_menu_list();
  select(win->menu_list(), 1);
  action(win->menu_menu(), u"删除")->trigger();
  EXPECT_EQ(tc.ini.sections(file(kMenuIni)), (std::vector<Gbk>{"签到", "帮助"}));
  EXPECT_EQ(rows(win->menu_list()),
            (std::vector<std::vector<Gbk>>{{"签到", "一"}, {"帮助", "三"}}));
}

TEST_F(ControlWindowTest, MenuActionsWithoutASelectedRowDoNothing) {
  write_menus({{"签到", "一"}});
  win->refresh_menu_list();
  win->menu_list()->clearSelection();
  action(win->menu_menu(), u"修改")->trigger();
  action(win->menu_menu(), u"删除")->trigger();
  EXPECT_EQ(win->menu_editor(), nullptr);
  EXPECT_EQ(tc.ini.sections(file(kMenuIni)), (std::vector<Gbk>{"签到"}));
}

// Every change the window makes, refused by a full disk: a warning with the failure
// text instead of the success box, a log row each, and the files as they were.
TEST_F(ControlWindowTest, ChangesThatCannotBeSavedShowTheFailureInsteadOfSuccess) {
  tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  write_menus({{"签到", "一"}});
  win->refresh_menu_list();
  std::string config_before, menus_before;
  ASSERT_TRUE(tc.files.read(file(kConfigIni), config_before));
  ASSERT_TRUE(tc.files.read(file(kMenuIni), menus_before));
  tc.files.fail_all(test::FakeFiles::Step::kWrite);

  enter(win, u"编辑框1", u"10001"_s);
  click(u"保存基本配置");
  click(u"保存群授权");
  win->voice_box()->click();
  action(win->menu_menu(), u"添加")->trigger();
  MenuEditor* editor = win->menu_editor();
  ASSERT_NE(editor, nullptr);
  enter(editor, u"编辑框1", u"帮助"_s);
  enter(editor, u"编辑框2", u"第一行"_s);
  editor->ok_button()->click();
  editor->close();
  select(win->menu_list(), 0);
  action(win->menu_menu(), u"删除")->trigger();

  const Call failed{"message_box", {"幻枢客户端", kSaveFailed, "2"}};
  EXPECT_EQ(rec.of("message_box"),
            (std::vector<Call>{
                failed, failed, failed, {"message_box", {"菜单添加", kSaveFailed, "2"}}, failed}));
  std::string config_now, menus_now;
  ASSERT_TRUE(tc.files.read(file(kConfigIni), config_now));
  ASSERT_TRUE(tc.files.read(file(kMenuIni), menus_now));
  EXPECT_EQ(config_now, config_before);
  EXPECT_EQ(menus_now, menus_before);
  EXPECT_EQ(rows(win->menu_list()), (std::vector<std::vector<Gbk>>{{"签到", "一"}}));
}

// ---- Log and announcement ----

TEST_F(ControlWindowTest, LogRowsAppendAndCopyAndClear) {
  win->start();
  view.add_log_row("9:5:7", "提示", "本机", "连接服务器成功！请愉快的使用");
  view.add_log_row("9:5:8", "输出", "123456", "签到");
  view.add_log_row("9:5:9", "输入", "123456", "签到成功");
  EXPECT_EQ(rows(win->log_list()), (std::vector<std::vector<Gbk>>{
                                       {"9:5:7", "提示", "本机", "连接服务器成功！请愉快的使用"},
                                       {"9:5:8", "输出", "123456", "签到"},
                                       {"9:5:9", "输入", "123456", "签到成功"}}));

  QGuiApplication::clipboard()->setText(u"before"_s);
  win->log_list()->clearSelection();
  action(win->log_menu(), u"复制本条")->trigger();
  EXPECT_EQ(from_qt(QGuiApplication::clipboard()->text()), "before");
  select(win->log_list(), 0);
  action(win->log_menu(), u"复制本条")->trigger();
  EXPECT_EQ(from_qt(QGuiApplication::clipboard()->text()),
            "9:5:7,提示,本机,连接服务器成功！请愉快的使用");

  action(win->log_menu(), u"清空")->trigger();
  EXPECT_EQ(win->log_list()->model()->rowCount(), 0);
}

TEST_F(ControlWindowTest, AnnouncementReplacesTheBoxContent) {
  win->start();
  view.set_announcement("旧公告");
  view.set_announcement("第一行\r\n第二行");
  EXPECT_EQ(shown(win, u"公告"), "第一行\n第二行");
  EXPECT_TRUE(child<QPlainTextEdit>(win, u"公告")->isReadOnly());
}

// ---- Grant list ----

TEST_F(ControlWindowTest, GrantListShowsRowsAndDrivesItsActions) {
  win->start();
  rec.calls.clear();
  view.show_grant_list({{"123456", "开", "2018年3月5日"}, {"654321", "关", "2019年1月1日8时"}});
  EXPECT_EQ(rows(win->grant_list()),
            (std::vector<std::vector<Gbk>>{{"123456", "开", "2018年3月5日"},
                                           {"654321", "关", "2019年1月1日8时"}}));
  click(u"刷新");
  win->grant_list()->clearSelection();
  for (auto a : {u"开启机器人", u"关闭机器人", u"退出该群"})
    action(win->grant_menu(), a)->trigger();
  select(win->grant_list(), 1);
  for (auto a : {u"开启机器人", u"关闭机器人", u"退出该群"})
    action(win->grant_menu(), a)->trigger();
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"refresh_grant_list", {}},
                                          {"grant_switch_on", {"654321"}},
                                          {"grant_switch_off", {"654321"}},
                                          {"grant_quit_group", {"654321"}}}));
}

// The window over the real grant list module.
TEST_F(ControlWindowTest, GrantListActionsChangeTheGrantFile) {
  WindowHooks hooks = production_window_hooks();
  HookRecorder boxes;
  hooks.message_box = boxes.hooks().message_box;
  hooks.connect_link = nullptr;  // no service here; the grant list is what is tested
  hooks.update_check = nullptr;
  delete win.data();
  win = new ControlWindow(tc.ctx, hooks);
  win->start();
  tc.ctx.robot = "10001";
  tc.set(kGrantsIni, "123456", "开关", "开");
  tc.set(kGrantsIni, "123456", "授权到期", "2018年3月5日");
  tc.set(kGrantsIni, "777", "斗图系统", "开始斗图");
  tc.set(kGrantsIni, "654321", "授权到期", "2019年1月1日8时");
  click(u"刷新");
  EXPECT_EQ(rows(win->grant_list()),
            (std::vector<std::vector<Gbk>>{{"123456", "开", "2018年3月5日"},
                                           {"654321", "开", "2019年1月1日8时"}}));

  select(win->grant_list(), 0);
  action(win->grant_menu(), u"关闭机器人")->trigger();
  EXPECT_EQ(read_ini(tc.ctx, kGrantsIni, "123456", "开关"), "关");
  EXPECT_EQ(rows(win->grant_list())[0], (std::vector<Gbk>{"123456", "关", "2018年3月5日"}));

  select(win->grant_list(), 1);
  action(win->grant_menu(), u"退出该群")->trigger();
  EXPECT_EQ(tc.host.of("Api_QuitGroup"),
            (std::vector<Call>{{"Api_QuitGroup", {"10001", "654321"}}}));
  EXPECT_EQ(tc.ini.sections(file(kGrantsIni)), (std::vector<Gbk>{"123456", "777"}));
  EXPECT_EQ(boxes.calls, (std::vector<Call>{{"message_box", {"幻枢客户端", "已退出该群", "1"}}}));
  EXPECT_EQ(rows(win->grant_list()),
            (std::vector<std::vector<Gbk>>{{"123456", "关", "2018年3月5日"}}));
}

}  // namespace
}  // namespace hs::test
