// The window over the real link: a Qt socket to a loopback server that plays the
// service (it accepts, sends an enciphered announcement, sees the window close).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>

#include "connection/qt_transport.h"
#include "connection/service_link.h"
#include "frame/config.h"
#include "link/cipher.h"
#include "window_fixture.h"

namespace hs::test {
namespace {

// Runs the loop until `done` holds, at most 5 s.
bool wait_until(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return done();
}

std::vector<Gbk> log_contents(ControlWindow* w) {
  std::vector<Gbk> out;
  const QAbstractItemModel* rows = w->log_list()->model();
  for (int i = 0; i < rows->rowCount(); ++i)
    out.push_back(from_qt(rows->index(i, 3).data().toString()));
  return out;
}

class WindowLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tc.set(kConfigIni, "服务", "服务器", "127.0.0.1");
    tc.set(kConfigIni, "基本配置", "机器人QQ", "10001");
    WindowHooks hooks = rec.hooks();
    hooks.connect_link = [this](Context&) { link.on_window_created(); };
    hooks.reconnect_link = [this](Context&) { link.on_reconnect_clicked(); };
    hooks.close_link = [this](Context&) { link.on_window_destroyed(); };
    win = new ControlWindow(tc.ctx, hooks);
  }
  void TearDown() override {
    delete win.data();
    run_deferred_deletes();
  }
  void use_port(uint16_t port) { tc.set(kConfigIni, "服务", "端口", std::to_string(port)); }

  ForwardingView view;
  TestContext tc{{.view = &view}};
  HookRecorder rec;
  QtTransport transport{2000};
  QtRetryTimer retry_timer;
  ServiceLink link{tc.ctx, transport, retry_timer};
  QPointer<ControlWindow> win;
};

TEST_F(WindowLinkTest, ConnectedWindowLoadsSettingsShowsTheAnnouncementAndClosesTheLink) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  use_port(server.serverPort());
  win->start();
  EXPECT_TRUE(tc.ctx.connected);
  EXPECT_EQ(log_contents(win), (std::vector<Gbk>{"连接服务器成功！请愉快的使用"}));
  EXPECT_EQ(from_qt(child<QLineEdit>(win, u"编辑框1")->text()), "10001");

  ASSERT_TRUE(wait_until([&] { return server.hasPendingConnections(); }));
  QTcpSocket* peer = server.nextPendingConnection();
  peer->write(QByteArray::fromStdString(
      link_encipher("公告|欢迎使用\\n幻枢", service_setting(tc.ctx, "密钥"), tc.random)));
  auto* box = child<QPlainTextEdit>(win, u"公告");
  ASSERT_TRUE(wait_until([&] { return !box->toPlainText().isEmpty(); }));
  EXPECT_EQ(from_qt(box->toPlainText()), "欢迎使用\n幻枢");
  EXPECT_EQ(log_contents(win).back(), "公告已经更新！");

  rec.answer_yes = true;
  win->close();
  EXPECT_FALSE(tc.ctx.connected);
  EXPECT_TRUE(wait_until([&] {
    return peer->state() == QAbstractSocket::UnconnectedState;
  }));  // the service sees the end
}

TEST_F(WindowLinkTest, FailedConnectShowsReconnectAndAManualReconnectLoadsTheSettings) {
  uint16_t port;
  {
    QTcpServer probe;  // a free port with nobody listening
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  use_port(port);
  win->start();
  EXPECT_FALSE(tc.ctx.connected);
  const Gbk tried = "尝试连接的地址：127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(log_contents(win), (std::vector<Gbk>{"连接服务器失败！", tried}));
  EXPECT_FALSE(win->reconnect_button()->isHidden());
  EXPECT_EQ(from_qt(child<QLineEdit>(win, u"编辑框1")->text()), "");

  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
  win->reconnect_button()->click();
  EXPECT_TRUE(tc.ctx.connected);
  EXPECT_EQ(log_contents(win), (std::vector<Gbk>{"连接服务器失败！", tried, "手动连接服务器成功"}));
  EXPECT_TRUE(win->reconnect_button()->isHidden());
  EXPECT_EQ(from_qt(child<QLineEdit>(win, u"编辑框1")->text()), "10001");
}

}  // namespace
}  // namespace hs::test
