// Load on the real programs: many events through Core.exe --script with the data files of a
// large deployment (2,000 granted groups, 200 menus, 200 whitelists) and the game service
// connected; the link receiving messages back to back from a service that sends them in
// one write; "艾特全体" over a large member list. Each prints its figures (events per
// second, resident memory of the host). The sizes are small for every run of the suite;
// HS_LOAD_HEAVY=1 runs 100,000 events, 100,000 link messages and 3,000 members.
// Run in the sanitizer build, the host's exit also runs LeakSanitizer over it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fakes.h"
#include "game_service_process.h"
#include "link/cipher.h"
#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool heavy() {
  const char* v = std::getenv("HS_LOAD_HEAVY");
  return v && *v && std::string(v) != "0";
}

// Resident memory of a process in KiB, from /proc.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string group_number(int i) { return std::to_string(600000000 + i); }

bool is_result(const Json& line) { return line.contains("result") && !line.contains("export"); }
bool is_send_msg(const Json& line) { return line.contains("api") && line["api"] == "Api_SendMsg"; }

// config.ini with the basic settings, the service's port and `whitelists` group whitelists;
// 群授权.ini granting `groups` groups; 菜单.ini with `menus` menus.
void lay_out_deployment(ScriptHost& host, uint16_t port, int groups, int menus, int whitelists) {
  std::string config =
      "[基本配置]\r\n机器人QQ=10000\r\n主人QQ=111|222\r\n回复方式=文本回复\r\n"
      "[服务]\r\n服务器=127.0.0.1\r\n端口=" +
      std::to_string(port) + "\r\n";
  for (int i = 0; i < whitelists; ++i) {
    config += "[" + group_number(i) + "]\r\n白名单=";
    for (int m = 0; m < 20; ++m) config += std::to_string(700000000 + m) + "*";
    config += "\r\n";
  }
  host.write_file(u8"幻枢/config.ini", config);
  std::string grants;
  for (int i = 0; i < groups; ++i)
    grants += "[" + group_number(i) + "]\r\n开关=开\r\n授权到期=2099年4月5日14时7分9秒\r\n";
  host.write_file(u8"幻枢/群授权.ini", grants);
  std::string menu_file;
  for (int i = 0; i < menus; ++i)
    menu_file += "[菜单" + std::to_string(i) + "]\r\n返回=第" + std::to_string(i) +
                 "号菜单\\n签到 查询 夺宝\r\n";
  host.write_file(u8"幻枢/菜单.ini", menu_file);
}

// The UTF-8 message of event i: mostly chat that matches no command, some menus, whitelist
// look-ups and game commands (answered by the service in the background).
std::string message_of(int i) {
  switch (i % 20) {
    case 0:
      return utf8(u8"菜单") + std::to_string(i % 200);
    case 1:
      return utf8(u8"查白名单");
    case 2:
      return utf8(u8"签到");
    default:
      return utf8(u8"今天的天气真不错，大家一起出去玩吧") + std::to_string(i);
  }
}

// Sends `n` group events in batches and reads their result lines; returns the seconds taken.
// `through_gate` counts the events that passed the group gate (result 1, or 2 for a menu).
double run_events(ScriptHost& host, int first, int n, int* through_gate = nullptr) {
  constexpr int kBatch = 250;
  const auto start = Clock::now();
  for (int done = 0; done < n;) {
    const int batch = std::min(kBatch, n - done);
    for (int i = 0; i < batch; ++i) {
      const int k = first + done + i;
      host.send({{"event",
                  {{"robot", "10000"},
                   {"type", 2},
                   {"source", group_number(k % 2000)},
                   {"actor", std::to_string(800000 + k % 5000)},
                   {"message", message_of(k)}}}});
    }
    for (int i = 0; i < batch; ++i) {
      auto lines = host.read_until(is_result);
      EXPECT_TRUE(lines) << "no result for event " << first + done + i;
      if (!lines) return -1;
      const bool menu = (first + done + i) % 20 == 0;
      if (through_gate && lines->back()["result"] == (menu ? 2 : 1)) ++*through_gate;
    }
    done += batch;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Loaded : ::testing::Test {
  TempRunDir scratch;  // the database and the files beside it, removed at the end
  fs::path db = scratch.path() / "game.db";
  std::unique_ptr<GameServiceProcess> service;
  ScriptHost host;
  void SetUp() override { service = std::make_unique<GameServiceProcess>(db); }
  void TearDown() override { service.reset(); }
  void connect() {
    host.call("info");
    host.call("set");
    ASSERT_TRUE(host.run_until_log(
        [](const LogRow& r) { return r[3] == utf8(u8"连接服务器成功！请愉快的使用"); }));
  }
};

TEST_F(Loaded, EventsThroughTheScriptHostKeepItsMemory) {
  const int events = heavy() ? 100000 : 9000;  // after 1,000 warming ones: 10,000 in all
  lay_out_deployment(host, service->port(), 2000, 200, 200);
  host.start();
  connect();
  ASSERT_GT(run_events(host, 0, 1000), 0);  // warmed: settings read, caches filled, Qt ready
  const long rss_start = resident_kib(host.pid());
  int through_gate = 0;
  const double seconds = run_events(host, 1000, events, &through_gate);
  ASSERT_GT(seconds, 0);
  EXPECT_EQ(through_gate, events);
  host.send({{"wait", 200}});
  const long rss_end = resident_kib(host.pid());
  std::cout << "[ figures  ] " << events << " events in " << seconds << " s: " << events / seconds
            << " events/s; resident " << rss_start << " KiB -> " << rss_end << " KiB\n";
  RecordProperty("events_per_second", static_cast<int>(events / seconds));
  RecordProperty("rss_growth_kib", static_cast<int>(rss_end - rss_start));
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer holds freed memory back in its quarantine
  EXPECT_LT(rss_end - rss_start, 5 * 1024);
#endif

  // The host ends cleanly at the end of its input (under the sanitizers: no leak report).
  host.close_input();
  EXPECT_EQ(host.wait_exit(60s), 0);
  for (const std::string& line : host.stderr_lines())
    EXPECT_EQ(line.find("LeakSanitizer"), std::string::npos) << line;
}

// A service of our own that sends every message in one write as soon as the plug-in
// connects: the stream's arrivals are as large as the socket makes them.
class FloodService {
 public:
  explicit FloodService(std::string data) : data_(std::move(data)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      for (size_t at = 0; at < data_.size();) {
        ssize_t n = ::send(c, data_.data() + at, data_.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      char buf[4096];
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    });
  }
  ~FloodService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.detach();
  }
  uint16_t port() const { return port_; }

 private:
  std::string data_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

class Lcg : public Random {
 public:
  uint32_t below(uint32_t n) override { return (s_ = s_ * 1103515245u + 12345u) % n; }
  double unit() override { return 0; }

 private:
  uint32_t s_ = 7;
};

TEST(LinkLoad, MessagesBackToBackAllTakeEffect) {
  const int messages = heavy() ? 100000 : 2000;
  Lcg random;
  std::string stream;
  for (int i = 0; i < messages; ++i)
    stream +=
        link_encipher("send|777|12345|第" + std::to_string(i) + "条", "HuanShuLinkKey16", random);
  FloodService service(stream);
  ScriptHost host;
  host.write_file(u8"幻枢/config.ini",
                  "[基本配置]\r\n机器人QQ=10000\r\n回复方式=文本回复\r\n[服务]\r\n端口=" +
                      std::to_string(service.port()) + "\r\n");
  host.start();
  host.call("info");
  const auto start = Clock::now();
  host.call("set");
  int next = 0;
  while (next < messages) {
    auto lines = host.run_until_output(is_send_msg, 60s);
    ASSERT_TRUE(lines) << "lost after " << next;
    for (const Json& line : *lines) {
      if (!is_send_msg(line)) continue;
      ASSERT_EQ(line["args"][5], utf8(u8"第") + std::to_string(next) + utf8(u8"条"));
      ++next;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "[ figures  ] " << messages << " link messages delivered in " << seconds
            << " s: " << messages / seconds << " messages/s, 0 lost\n";
}

TEST_F(Loaded, MentionAllOverALargeGroup) {
  const int members = heavy() ? 3000 : 93;
  std::string list;
  for (int i = 0; i < members; ++i)
    list += "{\"card\":\"\",\"last_speak_time\":" + std::to_string(1500000000 + i) +
            ",\"uin\":" + std::to_string(100000 + i) + "},";
  lay_out_deployment(host, service->port(), 10, 0, 0);
  host.start();
  connect();
  host.send({{"host", {{"members", {{group_number(1), list}}}}}});
  const auto start = Clock::now();
  auto lines = host.event({{"robot", "10000"},
                           {"type", 2},
                           {"source", group_number(1)},
                           {"actor", "111"},
                           {"message", utf8(u8"艾特全体")}},
                          std::chrono::milliseconds(2000 * (members / 31 + 2)));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string mentioned, expected;
  int sent = 0;
  for (const Json& line : lines) {
    if (!is_send_msg(line)) continue;
    mentioned += line["args"][5].get<std::string>();
    ++sent;
  }
  for (int i = 0; i < members; ++i) expected += "[@" + std::to_string(100000 + i) + "]";
  EXPECT_EQ(mentioned, expected);
  EXPECT_EQ(sent, (members + 30) / 31);
  std::cout << "[ figures  ] mention run over " << members << " members: " << sent
            << " messages in " << seconds << " s\n";
}

}  // namespace
}  // namespace hs::test
