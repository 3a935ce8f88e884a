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
#include <cctype>
#include <cstdlib>
#include <fstream>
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
  EXPECT_EQ(got,
            (std::vector<LinkStream::Piece>{{true, kLinkHello, 0}, {true, "签到|10001|20002", 0}}));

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
  explicit GameService(const std::filesystem::path& db, std::vector<std::string> extra = {})
      : process_({.args = with(db, std::move(extra)),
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
  static std::vector<std::string> with(const std::filesystem::path& db,
                                       std::vector<std::string> extra) {
    std::vector<std::string> args = {HS_GAME_SERVICE, "--port", "0", "--db", db.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  test::ChildProcess process_;  // killed at destruction
};

// A program's standard output once it has ended (bounded), or "" when it failed.
std::string run_tool(std::vector<std::string> args) {
  test::ChildProcess p(
      {.args = std::move(args), .search_path = true, .err = test::ChildLaunch::Output::Null});
  const auto status = p.wait_exit(std::chrono::seconds(30));
  if (!status || !status->exited || status->code != 0) return "";
  std::string out;
  for (const auto& line : p.lines()) out += line + "\n";
  return out;
}

// A throwaway certificate and key for the service, and its SHA-256 as 64 hexadecimal
// digits (from the openssl program, not from our code).
struct Certificate {
  std::string cert, key, sha256;
  explicit Certificate(const std::filesystem::path& dir)
      : cert((dir / "cert.pem").string()), key((dir / "key.pem").string()) {
    run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
              "-subj", "/CN=game-service"});
    const std::string fp =
        run_tool({"openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"});
    for (size_t i = fp.find('=') + 1; i > 0 && i < fp.size(); ++i)
      if (std::isxdigit(static_cast<unsigned char>(fp[i]))) sha256.push_back(fp[i]);
  }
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

// TLS on the link, with the real service and the real connection: a pinned certificate
// or a pre-shared key, each answered; a pin or key that differs, TLS towards the plain
// service, or the plain link towards a TLS service, is never served.
TEST(LinkTls, PinnedCertificateOrPreSharedKey) {
  test::TempRunDir dir;
  const Certificate c(dir.path());
  ASSERT_EQ(c.sha256.size(), 64u);
  const std::string psk_file = (dir.path() / "psk").string();
  std::ofstream(psk_file) << "SharedLinkSecret-0123456789\n";
  std::string wrong = c.sha256;
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  const std::vector<std::string> kCertService = {"--tls-cert", c.cert, "--tls-key", c.key};
  const std::vector<std::string> kPskService = {"--tls-psk-file", psk_file};
  struct Case {
    const char* name;
    std::vector<std::string> service;
    std::string setting;  // 服务/TLS
    bool answered;
    Gbk row;  // a log row that tells why, when not answered
  };
  const Case kCases[] = {
      {"pinned certificate", kCertService, "cert:" + c.sha256, true, ""},
      {"pin with colons, lower case", kCertService,
       "cert:" +
           [&] {
             std::string t;
             for (size_t i = 0; i < 64; i += 2)
               t += (i ? ":" : "") + std::string(1, static_cast<char>(std::tolower(c.sha256[i]))) +
                    static_cast<char>(std::tolower(c.sha256[i + 1]));
             return t;
           }(),
       true, ""},
      {"pre-shared key", kPskService, "psk:SharedLinkSecret-0123456789", true, ""},
      {"another certificate pinned", kCertService, "cert:" + wrong, false,
       "TLS：the service's TLS certificate is not the one pinned"},
      {"another pre-shared key", kPskService, "psk:OtherLinkSecret-0123456789", false, ""},
      {"TLS towards the plain service", {}, "cert:" + c.sha256, false, ""},
      {"the plain link towards a TLS service", kCertService, "", false, "与服务器连接断开！"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    GameService service(dir.path() / (std::string(k.name) + ".db"), k.service);
    const uint16_t port = service.port();
    ASSERT_NE(port, 0);
    test::TestContext t;
    t.ctx.robot = "999";
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    t.set(kConfigIni, "服务", "端口", std::to_string(port));
    t.set(kConfigIni, "服务", "TLS", k.setting);
    QtTransport transport{3000};
    QtRetryTimer retry_timer;
    ServiceLink link{t.ctx, transport, retry_timer};
    auto logged = [&](const Gbk& content) {
      for (const auto& row : t.view.of("log"))
        if (row.args[3] == content) return true;
      return false;
    };
    link.on_window_created();
    if (k.answered) {
      ASSERT_TRUE(t.ctx.connected);
      link.send_command("查询", "10001", "20002", "");
      ASSERT_TRUE(wait_until([&] { return !t.host.of("Api_SendMsg").empty(); }));
      EXPECT_EQ(t.host.of("Api_SendMsg")[0].args[5].rfind("[@10001]", 0), 0u);
      continue;
    }
    // TLS that fails is no connection; the plain link is made, and lost at its first bytes.
    const bool plain = k.setting.empty();
    EXPECT_EQ(t.ctx.connected, plain);
    if (plain) link.send_command("查询", "10001", "20002", "");
    if (!k.row.empty()) {
      EXPECT_TRUE(wait_until([&] { return logged(k.row); })) << k.row;
    }
    EXPECT_TRUE(t.host.of("Api_SendMsg").empty());
  }
}

}  // namespace
}  // namespace hs
