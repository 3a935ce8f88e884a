// The window's link under faults of the service: the reference service killed in the
// middle of a "结婚公告" broadcast (back at once, or gone for the rest of it), and peers
// that accept the connection and then answer nothing (or only garbage) while commands
// keep going out. The broadcast reaches every switched-on group, the host answers every
// event within the bound, and nothing crashes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "fakes.h"
#include "base/gbk.h"
#include "game_service_process.h"
#include "loopback.h"
#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kEventBound =
    std::chrono::milliseconds(5000);  // an event's answer on a loaded machine

bool is_send_msg(const Json& line) { return line.contains("api") && line["api"] == "Api_SendMsg"; }
auto log_says(const char8_t* text) {
  return [t = utf8(text)](const LogRow& r) { return r[3] == t; };
}

// The host's last standard error lines (a sanitizer's report), for a failure message.
std::string stderr_tail(const ScriptHost& host) {
  const auto lines = host.stderr_lines();
  std::string tail;
  for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
    tail += lines[i] + "\n";
  return tail;
}

// The host ended by itself with status 0 once its input was closed. Under the sanitizers
// a leak report whose every allocation was made inside Qt itself is let pass: Qt's pool
// of painting threads may leave one thread's data behind as the process ends (Qt's, not
// ours, and not always); any other report, or a leak allocated by our code, is not.
bool ended_cleanly(ScriptHost& host) {
  const auto status = host.wait_exit();
  if (status == 0) return true;
  if (status != 1) return false;
  bool leaks = false, first_frame = false;
  for (const std::string& line : host.stderr_lines()) {
    if (line.find("ERROR: LeakSanitizer") != std::string::npos) leaks = true;
    if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos)
      return false;
    if (line.find("leak of") != std::string::npos) first_frame = true;
    if (first_frame && line.find("    #1 ") == 0) {
      if (line.find("libQt6") == std::string::npos) return false;
      first_frame = false;
    }
  }
  return leaks;
}

Gbk config_for(uint16_t port) {
  return "[基本配置]\r\n机器人QQ=10000\r\n主人QQ=111\r\n回复方式=文本回复\r\n[服务]\r\n服务器=127."
         "0.0.1\r\n端口=" +
         std::to_string(port) + "\r\n";
}

Json group_event(const char8_t* message, const char* group = "701") {
  return {{"type", 2}, {"source", group}, {"actor", "12345"}, {"message", utf8(message)}};
}

// ---- The service killed during a wedding broadcast ----

struct Drop {
  const char* name;
  bool back_at_once;             // restarted before the link notices the loss
  const char8_t* automatic_row;  // what the one automatic attempt logs
};
const Drop kDrops[] = {
    {"back at once", true, u8"自动与服务器连接成功"},
    {"gone for the rest of the broadcast", false, u8"自动与服务器连接失败！请重新连接！"},
};

class BroadcastDrop : public ::testing::TestWithParam<Drop> {
 protected:
  TempRunDir scratch;  // the database and the files beside it, removed at the end
  fs::path db = scratch.path() / "game.db";
  std::unique_ptr<GameServiceProcess> service;
  ScriptHost host;

  void TearDown() override { service.reset(); }
};

TEST_P(BroadcastDrop, TheBroadcastGoesOnToEverySwitchedOnGroup) {
  const Drop& drop = GetParam();
  service = std::make_unique<GameServiceProcess>(
      db, 0, std::vector<std::string>{"--push", utf8(u8"结婚公告|甲与乙喜结良缘")});
  const uint16_t port = service->port();
  host.write_file(u8"幻枢/config.ini", config_for(port));
  host.write_file(u8"幻枢/群授权.ini",
                  "[701]\r\n开关=开\r\n[702]\r\n开关=开\r\n[703]\r\n开关=关\r\n[704]\r\n授权到期="
                  "2099年1月1日\r\n[705]"
                  "\r\n开关=开\r\n");
  host.start();
  host.call("info");
  host.call("set");
  ASSERT_TRUE(host.run_until_log(log_says(u8"连接服务器成功！请愉快的使用")));

  // The service greets with the broadcast; its first group is served, the waits begin.
  auto first = host.run_until_output(is_send_msg);
  ASSERT_TRUE(first);
  std::vector<Json> sent{first->back()};
  if (drop.back_at_once) {
    // The host is held while the service is killed and started again on its port
    // (without the greeting), so its one automatic attempt finds the service back.
    ASSERT_EQ(::kill(host.pid(), SIGSTOP), 0);
    service.reset();
    service = std::make_unique<GameServiceProcess>(db, port);
    ASSERT_EQ(::kill(host.pid(), SIGCONT), 0);
  } else {
    service.reset();
  }
  // The rest comes from inside the same broadcast: no further input is needed.
  while (sent.size() < 4) {
    auto line = host.read_until(is_send_msg, kEventBound);
    ASSERT_TRUE(line) << "the broadcast stopped after " << sent.size() << " groups";
    sent.push_back(line->back());
  }
  auto to_group = [](const char* group) {
    return api_line("Api_SendMsg", Json::array({"", 2, 0, group, "", utf8(u8"甲与乙喜结良缘")}));
  };
  EXPECT_EQ(sent, (std::vector<Json>{to_group("701"), to_group("702"), to_group("704"),
                                     to_group("705")}));
  EXPECT_TRUE(host.wait_for_log(log_says(u8"与服务器连接断开！")));
  EXPECT_TRUE(host.wait_for_log(log_says(drop.automatic_row)));

  if (drop.back_at_once) {
    // Commands go through the new connection.
    EXPECT_EQ(host.event(group_event(u8"签到"), kEventBound), (std::vector<Json>{{{"result", 1}}}));
    auto answer = host.run_until_output(is_send_msg);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->back()["args"][5], utf8(u8"[@12345]签到成功！获得100幻币\\n当前幻币：100"));
  } else {
    // The gate is closed until the operator reconnects.
    EXPECT_EQ(host.event(group_event(u8"签到"), kEventBound), (std::vector<Json>{{{"result", 2}}}));
  }
  host.close_input();
  EXPECT_TRUE(ended_cleanly(host)) << stderr_tail(host);
}

INSTANTIATE_TEST_SUITE_P(Fault, BroadcastDrop, ::testing::ValuesIn(kDrops), [](const auto& info) {
  return std::string(info.param.back_at_once ? "BackAtOnce" : "GoneForTheRest");
});

// ---- Peers that accept and do not answer ----

// A TCP listener on loopback that takes connections (or leaves them in its backlog)
// and never answers them, or sends them only bytes that form no message.
class SilentPeer {
 public:
  enum class Mode { kBacklogOnly, kAcceptSilent, kAcceptGarbage };

  explicit SilentPeer(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;  // a small window, so that unread commands fill the buffers
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    port_ = listen_on_loopback(fd_, 4);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (mode_ != Mode::kBacklogOnly) thread_ = std::thread([this] { serve(); });
  }
  ~SilentPeer() {
    (void)!::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  uint16_t port() const { return port_; }
  size_t garbage_sent() const { return garbage_sent_; }

 private:
  void serve() {
    // Hex digits that decipher to nothing: a run far longer than any message, then silence.
    const std::string garbage(1 << 16, '7');
    size_t left = mode_ == Mode::kAcceptGarbage ? (4u << 20) : 0;
    for (;;) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[0].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      clients_.push_back(c);
      while (left > 0) {
        ssize_t n = ::send(c, garbage.data(), std::min(left, garbage.size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= static_cast<size_t>(n);
        garbage_sent_ += static_cast<size_t>(n);
      }
    }
  }

  Mode mode_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<int> clients_;
  std::atomic<size_t> garbage_sent_{0};
};

struct Silence {
  const char* name;
  SilentPeer::Mode mode;
};
const Silence kSilences[] = {
    {"BacklogOnly", SilentPeer::Mode::kBacklogOnly},
    {"AcceptsAndSendsNothing", SilentPeer::Mode::kAcceptSilent},
    {"SendsOnlyGarbage", SilentPeer::Mode::kAcceptGarbage},
};

class SilentService : public ::testing::TestWithParam<Silence> {};

TEST_P(SilentService, CommandsGoOutAndTheHostKeepsAnswering) {
  SilentPeer peer(GetParam().mode);
  ScriptHost host;
  host.write_file(u8"幻枢/config.ini", config_for(peer.port()));
  host.start();
  host.call("info");
  host.call("set");
  ASSERT_TRUE(host.run_until_log(log_says(u8"连接服务器成功！请愉快的使用")));

  constexpr int kCommands = 1000;
  int answered = 0;
  for (int i = 0; i < kCommands; ++i) {
    if (host.event(group_event(u8"签到"), kEventBound) == std::vector<Json>{{{"result", 1}}})
      ++answered;
    // The loop runs now and then: arrivals (garbage) and socket writes are handled there.
    if (i % 100 == 99) host.send({{"wait", 50}});
  }
  EXPECT_EQ(answered, kCommands);
  host.send({{"wait", 200}});
  EXPECT_EQ(
      host.event({{"type", 1}, {"source", "5"}, {"actor", "5"}, {"message", "x"}}, kEventBound),
      (std::vector<Json>{{{"result", 1}}}));
  int out_rows = 0;
  for (const auto& r : host.log_rows())
    out_rows += r[1] == utf8(u8"输出") && r[2] == "701" && r[3] == utf8(u8"签到");
  EXPECT_EQ(out_rows, kCommands);
  // The connection was never taken as lost.
  for (const auto& r : host.log_rows()) {
    EXPECT_NE(r[3], utf8(u8"与服务器连接断开！"));
  }
  if (GetParam().mode == SilentPeer::Mode::kAcceptGarbage) {
    EXPECT_GT(peer.garbage_sent(), 0u);
  }
  host.close_input();
  EXPECT_TRUE(ended_cleanly(host)) << stderr_tail(host);
}

INSTANTIATE_TEST_SUITE_P(Fault, SilentService, ::testing::ValuesIn(kSilences),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hs::test
