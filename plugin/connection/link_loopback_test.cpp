// The link over real sockets on loopback: against a QTcpServer in the test, and
// against the reference game service started as a program.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "child_process.h"
#include "connection/qt_transport.h"
#include "connection/service_link.h"
#include "fakes.h"
#include "frame/config.h"
#include "link/cipher.h"

namespace hs {
namespace {

using test::Call;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "link_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the loop until `done` holds or `ms` (10 s) have passed.
template <class F>
bool wait_until(F done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

const Gbk kKey = "HuanShuLinkKey16";

class SeededRandom : public Random {
 public:
  uint32_t below(uint32_t n) override { return (state_ = state_ * 1103515245u + 12345u) % n; }
  double unit() override { return 0; }

 private:
  uint32_t state_ = 3;
};

struct LoopbackFixture : ::testing::Test {
  test::TestContext t;
  QtTransport transport{3000};
  QtRetryTimer retry_timer;
  ServiceLink link{t.ctx, transport, retry_timer};
  SeededRandom random;

  LoopbackFixture() {
    t.ctx.robot = "999";
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    t.set(kGrantsIni, "20002", "开关", "开");
  }
  void use_port(uint16_t port) { t.set(kConfigIni, "服务", "端口", std::to_string(port)); }
  bool logged(const Gbk& content) const {
    for (const auto& c : t.view.of("log"))
      if (c.args[3] == content) return true;
    return false;
  }
  size_t sent_messages() const { return t.host.of("Api_SendMsg").size(); }
};

TEST_F(LoopbackFixture, ExchangesWithAServerAndReconnectsOnce) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  use_port(server.serverPort());

  link.on_window_created();
  ASSERT_TRUE(t.ctx.connected);
  ASSERT_TRUE(wait_until([&] { return server.hasPendingConnections(); }));
  std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

  // The hello on connecting, then the command.
  link.send_command("签到", "10001", "20002", "");
  LinkStream from_plugin;
  std::vector<LinkStream::Piece> got;
  ASSERT_TRUE(wait_until([&] {
    for (auto& p : from_plugin.feed(peer->readAll().toStdString(), kKey, 0)) got.push_back(p);
    return got.size() >= 2;
  }));
  EXPECT_EQ(got, (std::vector<LinkStream::Piece>{{true, kLinkHello, 0},
                                                 {true, "签到|10001|20002", 0}}));

  // Two messages in one write, the second one split over two writes.
  const std::string answer = link_encipher("send|20002|10001|签到成功", kKey, random);
  const std::string notice = link_encipher("通知|维护", kKey, random);
  peer->write(QByteArray::fromStdString(answer + notice.substr(0, 11)));
  peer->flush();
  ASSERT_TRUE(wait_until([&] { return sent_messages() == 1; }));
  peer->write(QByteArray::fromStdString(notice.substr(11)));
  peer->flush();
  ASSERT_TRUE(wait_until([&] { return sent_messages() == 2; }));
  EXPECT_EQ(t.host.of("Api_SendMsg"),
            (std::vector<Call>{{"Api_SendMsg", {"999", "2", "0", "20002", "10001", "签到成功"}},
                               {"Api_SendMsg", {"999", "2", "0", "20002", "999", "维护"}}}));

  // The service goes away: one automatic attempt, which the listening server takes.
  peer->disconnectFromHost();
  ASSERT_TRUE(wait_until([&] { return logged("自动与服务器连接成功"); }));
  EXPECT_TRUE(t.ctx.connected);

  // Now nobody listens: the automatic attempt fails and the button appears.
  ASSERT_TRUE(wait_until([&] { return server.hasPendingConnections(); }));
  std::unique_ptr<QTcpSocket> second(server.nextPendingConnection());
  server.close();
  second->abort();
  ASSERT_TRUE(wait_until([&] { return logged("自动与服务器连接失败！请重新连接！"); }));
  EXPECT_FALSE(t.ctx.connected);
  EXPECT_EQ(t.view.of("reconnect"), (std::vector<Call>{{"reconnect", {"1"}}}));

  link.on_reconnect_clicked();
  EXPECT_TRUE(logged("手动连接服务器失败！"));
  EXPECT_FALSE(t.ctx.connected);
}

TEST_F(LoopbackFixture, NobodyListening) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  use_port(probe.serverPort());
  probe.close();
  link.on_window_created();
  EXPECT_FALSE(t.ctx.connected);
  EXPECT_TRUE(logged("连接服务器失败！"));
}

// The production pump's wait: the loop runs meanwhile, so socket notifications come in.
class LoopPump : public Pump {
 public:
  void process_pending() override { QCoreApplication::processEvents(); }
  void wait_ms(int ms) override {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
};

TEST_F(LoopbackFixture, ConnectionLostInsideABroadcastsWaitDoesNotFreeTheSocketUnderItsHandler) {
  LoopPump pump;
  t.ctx.pump = &pump;
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  use_port(server.serverPort());
  link.on_window_created();
  ASSERT_TRUE(wait_until([&] { return server.hasPendingConnections(); }));
  std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
  server.close();

  // The broadcast and the end of the connection come together: the loss is handled
  // inside the broadcast's wait, below the socket's own data notification.
  peer->write(QByteArray::fromStdString(link_encipher("结婚公告|喜讯", kKey, random)));
  peer->disconnectFromHost();
  ASSERT_TRUE(wait_until(
      [&] { return logged("自动与服务器连接失败！请重新连接！") && sent_messages() == 1; }));
  EXPECT_EQ(t.host.of("Api_SendMsg"),
            (std::vector<Call>{{"Api_SendMsg", {"999", "2", "0", "20002", "999", "喜讯"}}}));
  // The loop goes on after the notification has returned (the released socket goes then).
  EXPECT_FALSE(wait_until([] { return false; }, 200));
  EXPECT_FALSE(t.ctx.connected);
}

// The reference service as a program: its port from its first output line.
class GameService {
 public:
  explicit GameService(const std::filesystem::path& db)
      : process_({.args = {HS_GAME_SERVICE, "--port", "0", "--db", db.string()},
                  .input = true,
                  .err = test::ChildLaunch::Output::Null}) {}
  uint16_t port() {
    wait_until([&] {
      return process_.wait_lines(1, std::chrono::milliseconds(0)) || !process_.running();
    });
    const std::vector<std::string> lines = process_.lines();
    const std::string prefix = "listening 127.0.0.1:";
    if (lines.empty() || lines.front().rfind(prefix, 0) != 0) return 0;
    return static_cast<uint16_t>(std::strtoul(lines.front().c_str() + prefix.size(), nullptr, 10));
  }
  void console(const char* utf8_line) { process_.write(std::string(utf8_line) + "\n"); }
  void kill() { process_.kill_now(SIGKILL); }

 private:
  test::ChildProcess process_;  // killed at destruction
};

TEST_F(LoopbackFixture, TalksWithTheReferenceService) {
  GameService service(t.dir.path() / "game.db");
  const uint16_t port = service.port();
  ASSERT_NE(port, 0);
  use_port(port);

  link.on_window_created();
  ASSERT_TRUE(t.ctx.connected);
  link.send_command("查询", "10001", "20002", "");
  ASSERT_TRUE(wait_until([&] { return sent_messages() == 1; }));
  const Call answer = t.host.of("Api_SendMsg")[0];
  EXPECT_EQ(std::vector<std::string>(answer.args.begin(), answer.args.begin() + 5),
            (std::vector<std::string>{"999", "2", "0", "20002", "10001"}));
  EXPECT_EQ(answer.args[5].rfind("[@10001]", 0), 0u) << answer.args[5];

  service.console(reinterpret_cast<const char*>(u8"通知 今晚维护"));
  ASSERT_TRUE(wait_until([&] { return sent_messages() == 2; }));
  EXPECT_EQ(t.host.of("Api_SendMsg")[1],
            (Call{"Api_SendMsg", {"999", "2", "0", "20002", "999", "今晚维护"}}));

  service.kill();
  ASSERT_TRUE(wait_until([&] { return logged("自动与服务器连接失败！请重新连接！"); }));
  EXPECT_FALSE(t.ctx.connected);
}

}  // namespace
}  // namespace hs
