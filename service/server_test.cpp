// The server's network side with real loopback sockets: every plug-in served while
// another never reads, the connection cap, the idle time-out on an injected clock,
// descriptors running out in a child with a small RLIMIT_NOFILE, and the program's
// listening options.
#include "server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "base/std_random.h"
#include "child_process.h"
#include "fakes.h"
#include "link/cipher.h"
#include "link_client.h"
#include "link_floods.h"

namespace hs::service {
namespace {

using test::LinkClient;

constexpr int kBound = 10000;  // milliseconds any awaited event may take

// Answers every command with its name and argument, padded to `pad` bytes.
Rules echo_rules(size_t pad = 0) {
  return [pad](const Command& c) -> std::optional<Gbk> {
    Gbk a = c.name + ":" + c.argument;
    if (a.size() < pad) a += std::string(pad - a.size(), '.');
    return a;
  };
}

// The production source, counting the draws the server makes of it.
class CountingRandom : public Random {
 public:
  uint32_t below(uint32_t n) override {
    ++draws;
    return source.below(n);
  }
  double unit() override {
    ++draws;
    return source.unit();
  }
  std::atomic<int> draws{0};

 private:
  StdRandom source;
};

// A server on a free loopback port, run on its own thread, its clock and its random
// source set by the test.
struct RunningServer {
  std::atomic<int64_t> now{0};
  CountingRandom random;
  std::unique_ptr<Server> server;
  std::thread thread;

  explicit RunningServer(ServerOptions o, Rules rules = echo_rules()) {
    o.port = 0;
    o.console = false;
    o.now_ms = [this] { return now.load(); };
    server = std::make_unique<Server>(std::move(o), std::move(rules), random);
    std::string error;
    EXPECT_TRUE(server->listen(&error)) << error;
    thread = std::thread([this] { server->run(); });
  }
  ~RunningServer() {
    server->stop();
    thread.join();
  }
  uint16_t port() const { return server->port(); }
};

// A few hundred microseconds of work that the compiler keeps.
void benchmark_like_work(const std::string& bytes) {
  static std::atomic<uint32_t> sink{0};
  sink += link_detail::crc32_of(bytes);
}

// One command and its answer's text (after "send|GROUP|MEMBER|"), or "<none>".
Gbk ask(LinkClient& c, const Gbk& name, const Gbk& argument = "") {
  if (!c.send(name + "|10001|20002|" + argument)) return "<unsent>";
  const Gbk answer = c.receive(kBound).value_or("<none>");
  const Gbk head = "send|20002|10001|";
  return answer.rfind(head, 0) == 0 ? answer.substr(head.size()) : answer;
}

// Every answer is enciphered with the random source the server was given, and only then
// (after the process's name, drawn once at the start, nothing is drawn before a message
// goes out).
TEST(Server, AnswersAreEncipheredWithTheGivenRandomSource) {
  RunningServer s({});
  const int at_start = s.random.draws.load();
  LinkClient client(s.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(s.random.draws.load(), at_start);
  EXPECT_EQ(ask(client, "查询", "1"), "查询:1");
  const int for_one = s.random.draws.load() - at_start;
  EXPECT_GT(for_one, 0);
  EXPECT_EQ(ask(client, "查询", "2"), "查询:2");
  EXPECT_EQ(s.random.draws.load() - at_start, 2 * for_one);
}

TEST(Server, ASilentPlugInDelaysNobody) {
  RunningServer s({}, echo_rules(4096));
  LinkClient silent(s.port());
  ASSERT_TRUE(silent.connected());
  // Commands whose answers fill the silent plug-in's socket and its queue many times.
  std::string burst;
  StdRandom random;
  for (int i = 0; i < 3000; ++i)
    burst += link_encipher("查询|10001|20002|" + std::to_string(i), kDefaultLinkKey, random);
  ASSERT_TRUE(silent.send_raw(burst));

  LinkClient other(s.port());
  for (int i = 0; i < 20; ++i) {
    const Gbk answer = ask(other, "查询", std::to_string(i));
    EXPECT_EQ(answer.substr(0, answer.find('.')), "查询:" + std::to_string(i));
  }
}

// A thousand commands sent at once by one plug-in, each taking a while: another
// plug-in's command is answered after a few of them, not after all.
TEST(Server, ManyCommandsAtOnceTakeTurnsWithTheOthers) {
  std::atomic<int> busy_done{0}, busy_done_when_other{-1};
  const std::string work(1 << 20, 'x');
  Rules rules = [&](const Command& c) -> std::optional<Gbk> {
    if (c.member == "10009") {
      busy_done_when_other = busy_done.load();
    } else {
      benchmark_like_work(work);
      ++busy_done;
    }
    return c.name;
  };
  RunningServer s({}, rules);
  LinkClient busy(s.port()), other(s.port());
  std::string burst;
  StdRandom random;
  for (int i = 0; i < 1000; ++i)
    burst += link_encipher("查询|10001|20002", kDefaultLinkKey, random);
  ASSERT_TRUE(busy.send_raw(burst));
  ASSERT_TRUE(other.send("查询|10009|20002"));
  EXPECT_EQ(other.receive(kBound).value_or("<none>"), "send|20002|10009|查询");
  EXPECT_GE(busy_done_when_other.load(), 0);
  EXPECT_LT(busy_done_when_other.load(), 500);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(busy.receive(kBound)) << i;
}

// Bytes crafted so that every end position looks like a message's tail cost the stream
// reassembly the most: "0100" for the search after garbage, a run that passes the length
// field of the block beginning at the last message's end at every other end for the
// exact test. One connection sending them without pause leaves the others served.
TEST(Server, AFloodOfCraftedBytesDelaysNobody) {
  const std::string kFloods[] = {test::repeated_flood("0100", 1 << 20),
                                 test::length_field_flood(1 << 20)};
  for (const std::string& crafted : kFloods) {
    SCOPED_TRACE(crafted.substr(0, 8));
    RunningServer s({});
    LinkClient flood(s.port()), other(s.port());
    ASSERT_TRUE(flood.send("签到|10001|20002"));  // a plug-in's slot, then the flood
    ASSERT_TRUE(flood.receive(kBound));
    // The first quarter waits in the server's socket before the first command; the rest
    // follows while the commands are answered.
    ASSERT_TRUE(flood.send_raw(std::string_view(crafted).substr(0, crafted.size() / 4)));
    std::thread flooding(
        [&] { flood.send_raw(std::string_view(crafted).substr(crafted.size() / 4)); });
    for (int i = 0; i < 5; ++i) {
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(ask(other, "查询", std::to_string(i)), "查询:" + std::to_string(i));
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << i;
    }
    ::shutdown(flood.fd(), SHUT_RDWR);
    flooding.join();
  }
}

// Texts that repeat, sent as 100 commands in one burst and answered with their text: every
// one reaches the service and every answer the plug-in's end, over real sockets.
TEST(Server, RepetitiveTextsCrossTheLinkWhole) {
  std::string dashes, ab, ordinary;
  while (dashes.size() < 1000) dashes += "——";
  for (int i = 0; i < 500; ++i) ab += "ab";
  while (ordinary.size() < 4000) ordinary += "今天天气很好，大家一起来签到吧。";
  ordinary.resize(4000);
  for (const Gbk& text : {dashes, ab, ordinary}) {
    SCOPED_TRACE(text.substr(0, 8));
    RunningServer s({});
    LinkClient robot(s.port());
    std::string burst;
    StdRandom random;
    for (int i = 0; i < 100; ++i)
      burst += link_encipher("说|10001|20002|" + text, kDefaultLinkKey, random);
    ASSERT_TRUE(robot.send_raw(burst));
    int whole = 0;
    for (int i = 0; i < 100; ++i) {
      const auto answer = robot.receive(i == 0 ? kBound : 1000);  // the rest follow at once
      if (!answer) break;
      whole += *answer == "send|20002|10001|说:" + text;
    }
    EXPECT_EQ(whole, 100);
  }
}

// Bytes that arrive on a raw connection until the service closes it (true) or the bound.
bool read_until_closed(int fd, std::string& got) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    got.append(buf, static_cast<size_t>(n));
  }
  return false;
}

// Connections that never send a valid message hold only their own few slots, for a short
// time, and are sent nothing, not even the greeting: a plug-in with the key still gets
// in past a crowd of them, greeted once it has spoken.
TEST(Server, ConnectionsWithoutTheKeyHoldOnlyTheirOwnSlots) {
  ServerOptions o;
  o.max_clients = 3;
  o.max_unproven = 2;
  o.unproven_ms = 1000;
  o.greetings = {"公告|欢迎"};
  RunningServer s(o);
  std::vector<std::unique_ptr<LinkClient>> crowd;
  for (int i = 0; i < 10; ++i) crowd.push_back(std::make_unique<LinkClient>(s.port()));
  LinkClient robot(s.port());
  ASSERT_TRUE(robot.send("签到|10001|20002"));
  EXPECT_EQ(robot.receive(kBound).value_or("<none>"), "公告|欢迎");
  EXPECT_EQ(robot.receive(kBound).value_or("<none>"), "send|20002|10001|签到:");
  // The eight oldest made room for newer ones at once; the two left go at their time.
  for (int i = 0; i < 8; ++i) {
    std::string got;
    EXPECT_TRUE(read_until_closed(crowd[i]->fd(), got)) << i;
    EXPECT_EQ(got, "") << i;
  }
  s.now = 1000;
  EXPECT_EQ(ask(robot, "查询"), "查询:");
  for (int i = 8; i < 10; ++i) {
    std::string got;
    EXPECT_TRUE(read_until_closed(crowd[i]->fd(), got)) << i;
    EXPECT_EQ(got, "") << i;
  }
  EXPECT_FALSE(robot.closed());
}

// Connections queued before and after a robot's cannot take its slot before it has been
// read: it is answered, however many arrive around it.
TEST(Server, ARobotInACrowdOfNewConnectionsIsReadBeforeItCanBeLetGo) {
  ServerOptions o;
  o.port = 0;
  o.console = false;
  o.max_unproven = 4;
  o.now_ms = [] { return int64_t{0}; };
  CountingRandom random;
  Server server(o, echo_rules(), random);  // listening, not yet accepting: the queue fills
  std::string error;
  ASSERT_TRUE(server.listen(&error)) << error;
  std::vector<std::unique_ptr<LinkClient>> crowd;
  for (int i = 0; i < 60; ++i) crowd.push_back(std::make_unique<LinkClient>(server.port()));
  LinkClient robot(server.port());
  ASSERT_TRUE(robot.send("签到|10001|20002"));
  for (int i = 0; i < 60; ++i) crowd.push_back(std::make_unique<LinkClient>(server.port()));
  std::thread serving([&] { server.run(); });
  EXPECT_EQ(robot.receive(kBound).value_or("<none>"), "send|20002|10001|签到:");
  server.stop();
  serving.join();
}

// Only a valid message keeps a plug-in: garbage, hexadecimal or not, does not reset its
// idle clock.
TEST(Server, OnlyAValidMessageResetsTheIdleClock) {
  for (const char* garbage : {"z", "0A", "0100010001000100010001000100"}) {
    SCOPED_TRACE(garbage);
    ServerOptions o;
    o.idle_ms = 1000;
    RunningServer s(o);
    LinkClient talker(s.port()), other(s.port());
    EXPECT_EQ(ask(talker, "查询", "a"), "查询:a");  // heard at 0
    s.now = 600;
    ASSERT_TRUE(talker.send_raw(garbage));
    EXPECT_EQ(ask(other, "查询", "b"), "查询:b");  // the garbage has been read
    s.now = 1300;
    EXPECT_EQ(ask(other, "查询", "c"), "查询:c");  // heard at 600: this round lets talker go
    EXPECT_TRUE(talker.wait_closed(kBound));
    EXPECT_FALSE(other.closed());
  }
}

TEST(Server, ConnectionsBeyondTheCapAreClosedAtOnce) {
  ServerOptions o;
  o.max_clients = 2;
  RunningServer s(o);
  LinkClient a(s.port()), b(s.port());
  EXPECT_EQ(ask(a, "签到"), "签到:");
  EXPECT_EQ(ask(b, "签到"), "签到:");
  LinkClient c(s.port());
  EXPECT_TRUE(c.wait_closed(kBound));
  // A place freed is taken by the next one; b's answer shows a's end was seen.
  a.close();
  EXPECT_NE(ask(b, "查询"), "<none>");
  LinkClient d(s.port());
  EXPECT_EQ(ask(d, "查询", "1"), "查询:1");
}

TEST(Server, APlugInSilentForTheIdleTimeIsLetGo) {
  ServerOptions o;
  o.idle_ms = 1000;
  RunningServer s(o);
  LinkClient quiet(s.port()), busy(s.port());
  EXPECT_EQ(ask(busy, "查询", "a"), "查询:a");
  EXPECT_EQ(ask(quiet, "查询", "b"), "查询:b");  // heard at 0
  s.now = 600;
  EXPECT_EQ(ask(busy, "查询", "c"), "查询:c");  // heard at 600
  s.now = 1300;
  EXPECT_EQ(ask(busy, "查询", "d"), "查询:d");  // this round lets quiet go, not busy
  EXPECT_TRUE(quiet.wait_closed(kBound));
  s.now = 2200;
  EXPECT_EQ(ask(busy, "查询", "e"), "查询:e");
  EXPECT_FALSE(busy.closed());
}

// CPU seconds a process has used, from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A server in a child process allowed 32 descriptors: connections beyond what it can
// hold are taken and closed (not left queued with the listening socket readable, which
// made poll return at once for ever), the plug-ins it holds are served, and one freed
// place serves the next.
TEST(Server, RunningOutOfDescriptorsClosesNewConnectionsWithoutSpinning) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    rlimit lim{32, 32};
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ServerOptions o;
    o.port = 0;
    o.console = false;
    o.idle_ms = 0;
    o.now_ms = [] { return int64_t{0}; };
    StdRandom random;
    Server server(o, echo_rules(), random);
    std::string error;
    uint16_t port = server.listen(&error) ? server.port() : 0;
    [[maybe_unused]] ssize_t n = ::write(ready[1], &port, sizeof port);
    ::close(ready[1]);
    if (port) server.run();
    ::_exit(0);
  }
  ::close(ready[1]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
  } reaper{pid};
  uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ready[0]);
  ASSERT_NE(port, 0);

  std::vector<std::unique_ptr<LinkClient>> served;
  int refused = 0;
  for (int i = 0; i < 60; ++i) {
    auto c = std::make_unique<LinkClient>(port);
    ASSERT_TRUE(c->connected());
    c->send("查询|10001|20002|" + std::to_string(i));
    const auto answer = c->receive(kBound);
    if (answer) {
      EXPECT_EQ(*answer, "send|20002|10001|查询:" + std::to_string(i));
      served.push_back(std::move(c));
    } else {
      ASSERT_TRUE(c->closed()) << "connection " << i << " neither served nor closed";
      ++refused;
    }
  }
  EXPECT_GE(served.size(), 10u);
  EXPECT_GE(refused, 20);
  for (auto& c : served) EXPECT_NE(ask(*c, "查询"), "<none>");
  served.pop_back();
  EXPECT_NE(ask(*served.front(), "查询"), "<none>");  // the freed place is seen
  LinkClient next(port);
  EXPECT_EQ(ask(next, "查询", "again"), "查询:again");
  EXPECT_LT(cpu_seconds(pid), 5.0);
}

// Connections made while the server is busy wait in the listen queue: a thousand of them
// complete at once (a queue of 16 left the rest to the SYN retries, seconds each).
TEST(Server, AThousandConnectionsWaitInTheListenQueue) {
  ServerOptions o;
  o.port = 0;
  o.console = false;
  o.now_ms = [] { return int64_t{0}; };
  StdRandom random;
  Server server(o, echo_rules(), random);  // listening, not yet accepting
  std::string error;
  ASSERT_TRUE(server.listen(&error)) << error;
  std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
  int cap = 4096;
  somaxconn >> cap;
  const int want = std::min(1000, cap - 8);
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(want) + 64) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(want) + 64);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server.port());
  std::vector<int> fds;
  for (int i = 0; i < want; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << i;
  }
  // Every handshake completes within the bound: the socket turns writable without error.
  int done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  std::vector<bool> finished(fds.size(), false);
  while (done < want && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> p;
    std::vector<size_t> which;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!finished[i]) {
        p.push_back({fds[i], POLLOUT, 0});
        which.push_back(i);
      }
    if (::poll(p.data(), p.size(), 100) <= 0) continue;
    for (size_t k = 0; k < p.size(); ++k) {
      if (!(p[k].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(p[k].fd, SOL_SOCKET, SO_ERROR, &err, &len);
      finished[which[k]] = true;
      done += err == 0;
    }
  }
  EXPECT_EQ(done, want);
  for (int fd : fds) ::close(fd);
}

TEST(Server, LoopbackAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case kCases[] = {
      {"127.0.0.1", true},  {"127.45.0.9", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},   {"10.0.0.1", false},  {"::", false}, {"128.0.0.1", false},
      {"localhost", false}, {"", false}};
  for (const auto& c : kCases) EXPECT_EQ(is_loopback_address(c.address), c.loopback) << c.address;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program with `args`, standard input empty, until it ends or prints its first line.
Outcome run_program(std::vector<std::string> args, bool until_first_line = false) {
  args.insert(args.begin(), HS_GAME_SERVICE);
  Outcome r;
  test::ChildProcess child({.args = args, .err = test::ChildLaunch::Output::Lines});
  if (until_first_line && child.wait_lines(1, std::chrono::seconds(30))) child.signal(SIGTERM);
  const auto status = child.wait_exit(std::chrono::seconds(30));
  child.kill_now(SIGKILL);  // (ended already) its output read to the end
  r.out = child.output();
  r.err = child.error_output();
  r.status = status && status->exited ? status->code : -1;
  return r;
}

TEST(ServiceProgram, ThePublicKeyServesTheLoopbackOnly) {
  test::TempRunDir dir;
  const std::string db = (dir.path() / "g.db").string();
  for (const char* address : {"0.0.0.0", "::", "192.0.2.1"}) {
    const Outcome r = run_program({"--listen", address, "--port", "0", "--db", db, "--no-console"});
    EXPECT_EQ(r.status, 2) << address;
    EXPECT_NE(r.err.find("installed link key, which is public"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << address;
  }
  const Outcome loop =
      run_program({"--listen", "127.0.0.2", "--port", "0", "--db", db, "--no-console"}, true);
  EXPECT_EQ(loop.out.rfind("listening 127.0.0.2:", 0), 0u) << loop.out << loop.err;
  const Outcome bad = run_program({"--key", "OwnLinkKey000016", "--listen", "localhost", "--port",
                                   "0", "--db", db, "--no-console"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("not an IPv4 or IPv6 address"), std::string::npos) << bad.err;
}

// The command line speaks UTF-8.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A key too short to be one's own, or another machine reaching the service over a network
// it does not call private, is a configuration error (exit 78) with a clear message.
TEST(ServiceProgram, WeakKeysAndOpenNetworksAreRefused) {
  test::TempRunDir dir;
  const std::string db = (dir.path() / "g.db").string();
  const std::string psk = (dir.path() / "psk").string(),
                    short_psk = (dir.path() / "short").string();
  std::ofstream(psk) << "  SharedLinkSecret-0123456789 \n";
  std::ofstream(short_psk) << "SharedSecret\n";
  struct Case {
    std::vector<std::string> args;
    int status;       // -1: it listens
    const char* err;  // in its message
  };
  const Case kCases[] = {
      {{"--key", ""}, 78, "the link key is empty"},
      {{"--key", "OwnLinkKey00015"}, 78, "shorter than 16 characters"},
      {{"--key", utf8(u8"十五个汉字十五个汉字十五个汉字")}, 78, "shorter than 16 characters"},
      {{"--key", "OwnLinkKey000016", "--listen", "0.0.0.0"}, 78, "without TLS"},
      {{"--key", "OwnLinkKey000016", "--listen", "::"}, 78, "--private-network"},
      {{"--key", "OwnLinkKey000016", "--listen", "0.0.0.0", "--private-network"}, -1, ""},
      {{"--key", utf8(u8"十六个汉字十六个汉字十六个汉字十六")}, -1, ""},
      {{"--key", "OwnLinkKey000016", "--listen", "0.0.0.0", "--tls-psk-file", psk}, -1, ""},
      {{"--tls-psk-file", short_psk}, 78, "shorter than 16 characters"},
      {{"--tls-psk-file", (dir.path() / "none").string()}, 78, "is missing"},
      {{"--tls-cert", psk}, 78, "--tls-cert and --tls-key go together"},
      {{"--tls-cert", psk, "--tls-key", psk}, 1, "cannot use the TLS certificate"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.args;
    for (const char* a : {"--port", "0", "--db", db.c_str(), "--no-console"}) args.push_back(a);
    const Outcome r = run_program(args, c.status < 0);
    if (c.status < 0) {
      EXPECT_EQ(r.out.rfind("listening ", 0), 0u) << r.out << r.err;
    } else {
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(ServiceProgram, HelpListsEveryOption) {
  const Outcome r = run_program({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"--listen", "--port", "--key", "--db", "--push", "--max-clients", "--idle-seconds",
        "--max-unproven", "--unproven-seconds", "--private-network", "--tls-cert", "--tls-key",
        "--tls-psk-file", "--no-console", "--help", "encipher", "decipher", "postgresql://"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  for (const char* bad :
       {"--max-clients 0", "--max-clients x", "--idle-seconds -1", "--idle-seconds 9999999999",
        "--max-unproven 0", "--unproven-seconds 0"}) {
    std::istringstream words(bad);
    std::vector<std::string> args{std::istream_iterator<std::string>(words),
                                  std::istream_iterator<std::string>()};
    EXPECT_EQ(run_program(args).status, 2) << bad;
  }
}

}  // namespace
}  // namespace hs::service
