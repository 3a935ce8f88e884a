#include "window/window_api.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>

#include "frame/config.h"
#include "window_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace hs::test {
namespace {

class WindowApiTest : public ::testing::Test {
 protected:
  void SetUp() override { set_control_window_hooks(rec.hooks()); }
  void TearDown() override {
    close_control_window(tc.ctx);
    run_deferred_deletes();
    set_control_window_hooks(production_window_hooks());
  }
  ForwardingView view;
  TestContext tc{{.view = &view}};
  HookRecorder rec;
};

TEST_F(WindowApiTest, OpenCreatesOneWindowAndCloseDestroysItWithoutAsking) {
  EXPECT_FALSE(control_window_exists());
  EXPECT_EQ(control_window_view(), nullptr);
  open_control_window(tc.ctx);
  open_control_window(tc.ctx);  // shows the same window again
  EXPECT_TRUE(control_window_exists());
  ASSERT_NE(control_window_view(), nullptr);
  EXPECT_TRUE(control_window_view()->window_exists());
  EXPECT_EQ(rec.of("connect_link").size(), 1u);
  EXPECT_EQ(view.attaches, (std::vector<Call>{{"attach", {"window"}}}));

  tc.ctx.connected = true;
  rec.calls.clear();
  close_control_window(tc.ctx);
  EXPECT_FALSE(control_window_exists());
  EXPECT_EQ(control_window_view(), nullptr);
  EXPECT_FALSE(tc.ctx.connected);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"close_link", {"connected"}}}));
  EXPECT_EQ(view.attaches.back(), (Call{"attach", {"none"}}));

  open_control_window(tc.ctx);  // a new window connects again
  EXPECT_TRUE(control_window_exists());
  EXPECT_EQ(rec.of("connect_link").size(), 1u);
}

TEST_F(WindowApiTest, ScreenshotsOfEveryPage) {
  TempRunDir out;
  EXPECT_FALSE(save_window_screenshot((out.path() / "none.png").string(), 0));
  open_control_window(tc.ctx);
  view.add_log_row("9:5:7", "提示", "本机", "连接服务器成功！请愉快的使用");
  view.set_announcement("欢迎使用幻枢\r\n请详细阅读公告");
  tc.set(kConfigIni, "基本配置", "回复方式", "卡片回复");
  tc.set(kConfigIni, "授权配置", "机器人进群提示", "大家好\\n授权到期：【到期时间】");
  tc.set(kMenuIni, "签到", "返回", "签到成功\\n明天再来");
  view.load_settings();
  view.show_grant_list({{"123456", "开", "2018年3月5日14时7分9秒"}});

  const char* shots_dir = std::getenv("HS_WINDOW_SHOTS");  // keep copies to look at
  std::vector<QImage> images;
  for (int page = 0; page < 4; ++page) {
    auto path = out.path() / ("page" + std::to_string(page) + ".png");
    ASSERT_TRUE(save_window_screenshot(path.string(), page)) << page;
    QImage image(QString::fromStdString(path.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(851, 500));
    images.push_back(image);
    if (shots_dir)
      image.save(QDir(QString::fromUtf8(shots_dir)).filePath(u"page%1.png"_s.arg(page)));
  }
  for (int page = 1; page < 4; ++page) EXPECT_NE(images[page], images[0]) << page;
  EXPECT_FALSE(save_window_screenshot((out.path() / "bad.png").string(), 4));
  EXPECT_FALSE(save_window_screenshot((out.path() / "bad.png").string(), -1));
  EXPECT_FALSE(save_window_screenshot((out.path() / "no-such-dir" / "x.png").string(), 0));
}

// The real message boxes: found while their own loop runs, then answered.
struct SeenBox {
  Gbk title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

void answer_next_box(QMessageBox::StandardButton answer, SeenBox& seen) {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, tries, answer, &seen] {
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
    if (!box && ++*tries < 500) return;
    poll->deleteLater();
    poll->stop();
    if (!box) return;
    seen = {from_qt(box->windowTitle()), from_qt(box->text()), box->icon(), box->standardButtons()};
    box->button(answer)->click();
  });
  poll->start(10);
}

TEST(WindowBoxes, CloseQuestionIsAYesNoBoxWithTheInformationIcon) {
  WindowHooks hooks = production_window_hooks();
  struct Case {
    QMessageBox::StandardButton answer;
    bool result;
  };
  const Case kCases[] = {{QMessageBox::No, false}, {QMessageBox::Yes, true}};
  for (const Case& c : kCases) {
    SeenBox seen;
    answer_next_box(c.answer, seen);
    EXPECT_EQ(hooks.ask_yes_no(nullptr, u"注意！"_s, u"确定关闭客户端吗？"_s), c.result);
    EXPECT_EQ(seen.title, "注意！");
    EXPECT_EQ(seen.text, "确定关闭客户端吗？");
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
  }
}

TEST(WindowBoxes, MessageBoxShowsItsIconAndOneButton) {
  WindowHooks hooks = production_window_hooks();
  const QMessageBox::Icon kIcons[] = {QMessageBox::Information, QMessageBox::NoIcon};
  for (QMessageBox::Icon icon : kIcons) {
    SeenBox seen;
    answer_next_box(QMessageBox::Ok, seen);
    hooks.message_box(nullptr, u"幻枢客户端"_s, u"保存成功"_s, icon);
    EXPECT_EQ(seen.title, "幻枢客户端");
    EXPECT_EQ(seen.text, "保存成功");
    EXPECT_EQ(seen.icon, icon);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  }
}

}  // namespace
}  // namespace hs::test
