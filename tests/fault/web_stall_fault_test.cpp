// Web services that stall: the image search's engine pointed at a server that takes
// the request and then answers nothing, sends its headers and stops, stops inside the
// body, or trickles a byte now and then. The command gives its not-found answer within
// the client's bounds, the connection is let go, and the next search on a working
// engine is answered; this runs the real client and command with short bounds of the
// production kind. And a lookup on the plug-in's own lookup threads against a weather
// service that trickles, with a short 服务/网页超时: another member's 菜单 is answered
// while it runs, the weather answer comes after.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/curl_loop.h"
#include "loopback.h"
#include "web/web_lookups.h"
#include "web_test_fixture.h"

namespace hs::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A raw HTTP peer on loopback that reads each request and then misbehaves as asked;
// it counts the connections the client has closed.
class StallingServer {
 public:
  enum class Mode { kNoAnswer, kHeadersOnly, kPartOfTheBody, kTrickle };

  explicit StallingServer(Mode mode, milliseconds pace = milliseconds(300))
      : mode_(mode), pace_(pace) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = listen_on_loopback(fd_, 8);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // True once `n` connections have been closed by the client within `timeout`.
  bool wait_closed(int n, milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return closed_ >= n; });
  }
  // True once `n` requests have been read (and are being stalled) within `timeout`.
  bool wait_requests(int n, milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_ >= n; });
  }

 private:
  // One connection at a time: the client makes one request per command.
  void serve() {
    for (;;) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[0].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const bool stopped = talk(c);
      ::close(c);
      if (stopped) return;
    }
  }
  void say(int c, const std::string& bytes) {
    (void)!::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Serves one connection until the client closes it; true when the server is stopping.
  bool talk(int c) {
    std::string request;
    bool answered = false;
    int tick_ms =
        mode_ == Mode::kTrickle ? static_cast<int>(pace_.count()) : -1;  // the trickle's pace
    for (;;) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {c, POLLIN, 0}};
      int ready = ::poll(p, 2, answered ? tick_ms : -1);
      if (ready < 0) continue;
      if (p[0].revents) return true;
      if (ready == 0) {  // the trickle's next byte
        say(c, "<");
        continue;
      }
      char buf[4096];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        std::lock_guard lock(mu_);
        ++closed_;
        cv_.notify_all();
        return false;
      }
      request.append(buf, static_cast<size_t>(n));
      if (!answered && request.find("\r\n\r\n") != std::string::npos) {
        answered = true;
        {
          std::lock_guard lock(mu_);
          ++requests_;
          cv_.notify_all();
        }
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n";
        if (mode_ != Mode::kNoAnswer) say(c, head);
        if (mode_ == Mode::kPartOfTheBody) say(c, R"({"thumbUrl":"http://s/half)");
      }
    }
  }

  Mode mode_;
  milliseconds pace_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int closed_ = 0;
  int requests_ = 0;
};

constexpr milliseconds kStall{1000};
constexpr milliseconds kTotal{4000};
constexpr milliseconds kSlack{2500};  // scheduling on a loaded machine

WebLimits fault_limits() {
  WebLimits l = short_limits(kTotal);
  l.stall = std::chrono::duration_cast<std::chrono::seconds>(kStall);
  return l;
}

struct Stall {
  const char* name;
  StallingServer::Mode mode;
  milliseconds bound;  // the answer comes within this
};
const Stall kStalls[] = {
    {"request taken, nothing answered", StallingServer::Mode::kNoAnswer, kStall + kSlack},
    {"headers, then nothing", StallingServer::Mode::kHeadersOnly, kStall + kSlack},
    // The client measures the speed over its last few seconds: bytes just before the
    // stall keep it above the floor for a while, so the overall bound may come first.
    {"part of the body, then nothing", StallingServer::Mode::kPartOfTheBody, kTotal + kSlack},
    {"a byte every 300 ms", StallingServer::Mode::kTrickle, kTotal + kSlack},
};

class WebStall : public WebCommandTest {
 protected:
  WebStall() : WebCommandTest(fault_limits()) {}
};

TEST_F(WebStall, TheSearchAnswersNotFoundInTimeAndTheNextOneWorks) {
  server.page("/pics", R"({"thumbUrl":"http://s/1.jpg"})");
  for (const Stall& s : kStalls) {
    SCOPED_TRACE(s.name);
    StallingServer stalling(s.mode);
    t.set(kConfigIni, "服务", "搜狗搜图", stalling.base());
    t.random.ints = {0};
    const auto start = Clock::now();
    EXPECT_EQ(run("搜图猫"), std::vector<Call>{text("未找到[猫]相关图片")});
    EXPECT_LT(Clock::now() - start, s.bound);
    EXPECT_TRUE(stalling.wait_closed(1, kSlack)) << "the stalled connection was kept";

    t.set(kConfigIni, "服务", "搜狗搜图", server.base());
    t.random.ints = {0};
    EXPECT_EQ(run("搜图猫"), std::vector<Call>{text("搜狗搜图如下\\n[http://s/1.jpg]")});
  }
}

// The plug-in's lookups (requests on the curl loop, answers from the Qt event loop)
// over the production client, bounded only by the 服务 settings.
class StalledLookup : public ::testing::Test {
 protected:
  StalledLookup() : client(loop, t.dir.data() / "cookies.txt"), lookups(client) {
    t.ctx.lookups = &lookups;
    t.ctx.robot = "10000";
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    t.set(kConfigIni, "服务", "网页连接超时", "1");
    t.set(kConfigIni, "服务", "网页超时", "3");
    t.set(kMenuIni, "菜单", "返回", "这是菜单");
  }

  void say(const Gbk& message, const Gbk& member) {
    Event ev;
    ev.robot = "10000";
    ev.type = kGroupMessage;
    ev.source = "111";
    ev.actor = member;
    ev.message = message;
    run_command_block(t.ctx, ev);
  }

  // Runs the event loop until the host has had `count` calls or `bound` has passed.
  void wait_for_calls(size_t count, milliseconds bound) {
    bool late = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { late = true; });
    guard.start(bound);
    while (t.host.calls.size() < count && !late)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  QCoreApplication& app = test_application();
  TestContext t;
  CurlLoop loop;
  CurlWebClient client;
  WebLookups lookups;
};

TEST_F(StalledLookup, AnotherMembersMenuIsAnsweredWhileTheLookupTrickles) {
  StallingServer weather(StallingServer::Mode::kTrickle, milliseconds(2000));
  t.set(kConfigIni, "服务", "天气", weather.base());
  say("天气北京", "222");
  ASSERT_TRUE(run_loop_until([&] { return weather.wait_requests(1, milliseconds(0)); },
                             kSlack + kSlack))
      << "the lookup never reached the service";

  const Call menu{"Api_SendMsg", {"10000", "2", "0", "111", "333", "这是菜单"}};
  const Call weather_answer{"Api_SendMsg",
                            {"10000", "2", "0", "111", "222", "[@222]暂未查询到该地区的天气"}};
  say("菜单", "333");
  EXPECT_EQ(t.host.calls, std::vector<Call>{menu});

  wait_for_calls(2, milliseconds(3000) + kSlack + kSlack);
  EXPECT_EQ(t.host.calls, (std::vector<Call>{menu, weather_answer}));
  EXPECT_TRUE(weather.wait_closed(1, kSlack)) << "the stalled connection was kept";
  EXPECT_EQ(lookups.in_flight(), 0u);
}

// The plug-in ending with a lookup in flight on a silent service: the request is
// cancelled and its connection closed at once, not at the request's bounds (half a
// minute here); its answer is never delivered.
TEST_F(StalledLookup, EndingCancelsTheLookupsInFlight) {
  StallingServer silent(StallingServer::Mode::kNoAnswer);
  WebLimits patient;
  patient.stall = std::chrono::seconds(30);
  patient.total = milliseconds(60000);
  bool delivered = false;
  auto web = std::make_unique<CurlWebClient>(loop, t.dir.data() / "cookies.txt");
  web->start({silent.base() + "/", kWebGet, "", false}, patient,
             [&](std::string) { delivered = true; });
  ASSERT_TRUE(run_loop_until([&] { return silent.wait_requests(1, milliseconds(0)); },
                             kSlack + kSlack));
  const auto start = Clock::now();
  web.reset();
  EXPECT_LT(Clock::now() - start, kSlack) << "the request was not cancelled";
  EXPECT_TRUE(silent.wait_closed(1, kSlack));
  QCoreApplication::processEvents();
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace hs::test
