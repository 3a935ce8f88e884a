// The web lookups with requests that end when the test says: other commands are
// answered while a lookup runs, a member has one lookup at a time and the lookups in
// flight are bounded, a group's answers keep the order of its commands, commands of
// several requests go on request by request, the bounds follow the 服务 settings, an
// error after a lookup suspended is reported once as the exports report one, and the
// lookups still running when WebLookups ends are ended with it. Then the production
// client on the curl loop: many lookups at once start no thread.
#include "web/web_lookups.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "commands/command_block.h"
#include "fakes.h"
#include "frame/config.h"
#include "frame/error_report.h"
#include "loopback.h"
#include "net/curl_loop.h"
#include "test_servers.h"
#include "web/web_client.h"

namespace hs {
namespace {

using test::Call;

// Requests are kept until the test answers them.
class PendingWeb : public AsyncWeb {
 public:
  struct Started {
    WebRequest request;
    WebLimits limits;
    std::function<void(std::string)> done;
  };
  void start(const WebRequest& request, const WebLimits& limits,
             std::function<void(std::string)> done) override {
    if (started.size() == fail_at) throw std::runtime_error("transport down");
    started.push_back({request, limits, std::move(done)});
  }
  size_t fail_at = SIZE_MAX;  // the start of this request throws
  // Ends request `index` with `body` (the command may start its next request).
  void answer(size_t index, const std::string& body) {
    auto done = std::exchange(started.at(index).done, nullptr);
    ASSERT_TRUE(done) << "request " << index << " was answered already";
    done(body);
  }
  std::vector<Started> started;
};

// The services answer in UTF-8.
const std::string kWeatherPage = gbk_to_utf8(
    "<status1>晴</status1><status2>多云</status2><temperature1>30</temperature1>"
    "<temperature2>18</temperature2><chy_shuoming>短袖类</chy_shuoming>");

Gbk weather_answer(const Gbk& city) {
  return city +
         "天气情况如下\\n白天：晴|"
         "夜晚：多云\\n白天温度：30摄氏度\\n夜晚温度：18摄氏度\\n穿衣推荐：短袖类";
}

class WebLookupsTest : public ::testing::Test {
 protected:
  explicit WebLookupsTest(size_t max_in_flight = WebLookups::kDefaultInFlight)
      : lookups(web, max_in_flight) {
    t.ctx.lookups = &lookups;
    t.ctx.robot = "10000";
    t.ctx.connected = true;
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    t.set(kConfigIni, "基本配置", "机器人QQ", "10000");
    for (const char* key : {"天气", "笑话", "搜狗搜图", "举牌", "网易云搜索"})
      t.set(kConfigIni, "服务", key, "http://svc");
    t.set(kMenuIni, "菜单", "返回", "这是菜单");
  }

  // One group message through the whole command block.
  void say(const Gbk& message, const Gbk& member, const Gbk& group = "111") {
    Event ev;
    ev.robot = "10000";
    ev.type = kGroupMessage;
    ev.source = group;
    ev.actor = member;
    ev.message = message;
    run_command_block(t.ctx, ev);
  }

  static Call text(const Gbk& content, const Gbk& to, const Gbk& group = "111") {
    return {"Api_SendMsg", {"10000", "2", "0", group, to, content}};
  }

  test::TestContext t;
  PendingWeb web;
  WebLookups lookups;
};

TEST_F(WebLookupsTest, OtherMembersAreAnsweredWhileALookupRuns) {
  say("天气北京", "222");
  ASSERT_EQ(web.started.size(), 1u);
  EXPECT_TRUE(t.host.calls.empty());
  say("菜单", "333");
  EXPECT_EQ(t.host.calls, std::vector<Call>{text("这是菜单", "333")});

  web.answer(0, kWeatherPage);
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{text("这是菜单", "333"), text(weather_answer("北京"), "222")}));
  EXPECT_EQ(lookups.in_flight(), 0u);
}

class BoundedLookupsTest : public WebLookupsTest {
 protected:
  BoundedLookupsTest() : WebLookupsTest(2) {}
};

TEST_F(BoundedLookupsTest, OneLookupPerMemberAndAFewInAll) {
  say("天气北京", "222");
  say("天气上海", "222");  // the same member again, here and in another group
  say("笑话", "222", "999");
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{text("[@222]你的上一个查询还没有结束，请稍候", "222"),
                               text("[@222]你的上一个查询还没有结束，请稍候", "222", "999")}));
  say("笑话", "333");
  say("天气广州", "444");
  EXPECT_EQ(t.host.calls.back(), text("[@444]现在查询的人太多了，请稍后再试", "444"));
  EXPECT_EQ(web.started.size(), 2u);

  // A failed lookup ends like any other: the member may look up again.
  web.answer(0, "");
  EXPECT_EQ(t.host.calls.back(), text("[@222]暂未查询到该地区的天气", "222"));
  say("天气上海", "222");
  ASSERT_EQ(web.started.size(), 3u);
  web.answer(2, kWeatherPage);  // after the group's joke, still running
  EXPECT_EQ(t.host.calls.back(), text("[@222]暂未查询到该地区的天气", "222"));
  web.answer(1, "");
  EXPECT_EQ(t.host.calls.back(), text(weather_answer("上海"), "222"));
}

TEST_F(WebLookupsTest, AGroupsAnswersKeepTheOrderOfItsCommands) {
  say("天气北京", "222");
  say("天气上海", "333");
  say("天气广州", "444", "999");
  say("天气", "555");  // no lookup, but an answer of the group: it waits its turn too
  ASSERT_EQ(web.started.size(), 3u);

  web.answer(2, kWeatherPage);  // another group: answered at once
  EXPECT_EQ(t.host.calls, std::vector<Call>{text(weather_answer("广州"), "444", "999")});
  web.answer(1, kWeatherPage);  // held behind the group's first command
  EXPECT_EQ(t.host.calls.size(), 1u);
  web.answer(0, kWeatherPage);
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{
                text(weather_answer("广州"), "444", "999"), text(weather_answer("北京"), "222"),
                text(weather_answer("上海"), "333"), text("[@555]请输入要查询天气的地区", "555")}));
  EXPECT_EQ(lookups.in_flight(), 0u);
}

TEST_F(WebLookupsTest, CommandsOfSeveralRequestsGoOnRequestByRequest) {
  t.random.ints = {0, 0, 0, 0};
  say("举牌福", "222");
  ASSERT_EQ(web.started.size(), 1u);
  EXPECT_EQ(web.started[0].request.url, "http://svc/p/");
  web.answer(0, gbk_to_utf8("、<a href=\"12.htm\""));
  ASSERT_EQ(web.started.size(), 2u);
  EXPECT_EQ(web.started[1].request.url, "http://svc/p/12.htm");
  EXPECT_TRUE(web.started[1].request.plain);
  web.answer(1, "zhenbi('make.php'");
  ASSERT_EQ(web.started.size(), 3u);
  EXPECT_EQ(web.started[2].request.url, "http://svc/p/make.php");
  EXPECT_EQ(web.started[2].request.method, kWebPost);
  EXPECT_TRUE(t.host.calls.empty());
  web.answer(2, "<img src=\"../pic/1.png\">");
  EXPECT_EQ(t.host.calls, std::vector<Call>{text("举牌成功\\n[http://svc/pic/1.png]", "222")});

  t.random.ints = {0};
  say("搜图猫", "333");
  web.answer(3, R"({"thumbUrl":"http://s/1.jpg"})");
  EXPECT_EQ(t.host.calls.back(), text("搜狗搜图如下\\n[http://s/1.jpg]", "333"));
}

TEST_F(WebLookupsTest, TheBoundsFollowTheServiceSettings) {
  struct Case {
    const char* connect;
    const char* total;
    const char* rate;
    long connect_ms, total_ms, min_rate;
  };
  const Case kCases[] = {
      {"", "", "", 10000, 30000, 1},  // the defaults
      {"2", "5", "100", 2000, 5000, 100},
      {"0", "-3", "abc", 10000, 30000, 1},  // not a positive number: the default
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.connect) + "/" + c.total + "/" + c.rate);
    t.set(kConfigIni, "服务", "网页连接超时", c.connect);
    t.set(kConfigIni, "服务", "网页超时", c.total);
    t.set(kConfigIni, "服务", "网页最低速率", c.rate);
    say("笑话", "222");
    ASSERT_FALSE(web.started.empty());
    const WebLimits& limits = web.started.back().limits;
    EXPECT_EQ(limits.connect.count(), c.connect_ms);
    EXPECT_EQ(limits.total.count(), c.total_ms);
    EXPECT_EQ(limits.min_rate, c.min_rate);
    web.answer(web.started.size() - 1, "");
  }
}

// A NetEase answer (UTF-8) with one song.
const std::string kSongPage =
    "loft.w.g.cbFuncSearchMusic({\"result\":{\"songCount\":1,\"songs\":[{\"id\":1,\"name\":\"" +
    gbk_to_utf8("晴天") + "\",\"artists\":[{\"id\":2,\"name\":\"" + gbk_to_utf8("周杰伦") +
    "\",\"picUrl\":null}],\"album\":{\"id\":3,\"name\":\"x\",\"picUrl\":\"http://p/"
    "cover.jpg\"},\"audio\":\"http://m/1.mp3\",\"djProgramId\":0}]},\"code\":200})";

// An error raised after the lookup suspended (from the transport, or from the answer)
// is reported through the host's output exactly as the exports' error handler reports
// one, once; the command ends, and the member's next command is served.
TEST_F(WebLookupsTest, AnErrorAfterSuspensionIsReportedOnceAndTheHostGoesOn) {
  struct Case {
    const char* name;
    const char* message;
    size_t fail_at;       // the transport throws at this request
    const char* answer;   // the first request's body
    const char* report;   // the whole Api_OutPut text
  };
  const Case kCases[] = {
      {"the second fetch throws", "举牌福", 1, "、<a href=\"12.htm\"",
       "插件引起了一个运行时类型异常.异常信息:transport down"},
      {"the answer throws", "点歌晴天", SIZE_MAX, nullptr,
       "插件引起了一个函数绑定类型异常.异常信息:在Message.DLL中找不到函数Api_SendMusic"},
  };
  test::FakeHost& host = t.host;
  host.unbound = {"Api_SendMusic"};  // the host's library lacks it
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    web.started.clear();
    web.fail_at = c.fail_at;
    t.random.ints = {0, 0, 0, 0};
    say(c.message, "222");
    ASSERT_EQ(web.started.size(), 1u);
    EXPECT_TRUE(host.calls.empty());  // suspended: nothing answered yet
    web.answer(0, c.answer ? gbk_to_utf8(c.answer) : kSongPage);
    const Call report{"Api_OutPut", {c.report}};
    EXPECT_EQ(host.calls, std::vector<Call>{report});
    EXPECT_EQ(lookups.in_flight(), 0u);

    web.fail_at = SIZE_MAX;
    host.calls.clear();
    say("天气北京", "222");
    ASSERT_EQ(web.started.size(), 2u);
    web.answer(web.started.size() - 1, kWeatherPage);
    EXPECT_EQ(host.calls, std::vector<Call>{text(weather_answer("北京"), "222")});
  }
  host.unbound.clear();
}

// Lookups still running when WebLookups ends are ended with it: their frames are freed
// (LeakSanitizer holds the rest), the members' tickets go, and an answer that comes
// later resumes nothing.
TEST(WebLookupsEnding, TheLookupsStillRunningEndWithoutAnswering) {
  test::TestContext t;
  t.ctx.robot = "10000";
  t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  t.set(kConfigIni, "服务", "天气", "http://svc");
  t.set(kConfigIni, "服务", "举牌", "http://svc");
  PendingWeb web;
  auto lookups = std::make_unique<WebLookups>(web);
  t.ctx.lookups = lookups.get();
  for (const auto& [message, member] : {std::pair{"天气北京", "222"}, {"天气上海", "333"},
                                        {"举牌福", "444"}}) {
    Event ev;
    ev.robot = "10000";
    ev.type = kGroupMessage;
    ev.source = "111";
    ev.actor = member;
    ev.message = message;
    run_command_block(t.ctx, ev);
  }
  ASSERT_EQ(web.started.size(), 3u);
  web.answer(1, kWeatherPage);  // done, waiting for its turn behind the first
  EXPECT_EQ(lookups->in_flight(), 3u);
  lookups.reset();
  t.ctx.lookups = nullptr;
  web.answer(0, kWeatherPage);
  web.answer(2, gbk_to_utf8("、<a href=\"12.htm\""));
  EXPECT_TRUE(t.host.calls.empty());
}

// The threads of this process, as the kernel lists them.
size_t thread_count() {
  size_t n = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  while (const dirent* entry = ::readdir(tasks)) n += entry->d_name[0] != '.' ? 1 : 0;
  ::closedir(tasks);
  return n;
}

// A weather service on loopback, one thread for all its connections: it holds every
// request until the test releases them, then answers each with the weather page.
class HoldingServer {
 public:
  HoldingServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(test::listen_on_loopback(fd_, 64)) {
    if (::pipe(release_) != 0) release_[0] = release_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingServer() {
    release();
    thread_.join();
    ::close(release_[0]);
    ::close(release_[1]);
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  size_t held() const { return held_.load(); }
  void release() {
    if (!released_.exchange(true)) static_cast<void>(::write(release_[1], "x", 1));
  }

 private:
  struct Client {
    int fd;
    std::string request;
  };
  void serve() {
    std::vector<Client> clients;
    bool answering = false;
    while (true) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}, {release_[0], POLLIN, 0}};
      for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) break;
      if (fds[1].revents) answering = true;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept(fd_, nullptr, nullptr);
        if (fd >= 0) clients.push_back({fd, {}});
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        Client& c = clients[i - 2];
        if (n > 0) c.request.append(buffer, static_cast<size_t>(n));
        if (n > 0 && c.request.find("\r\n\r\n") != std::string::npos &&
            c.request.size() == c.request.find("\r\n\r\n") + 4)
          ++held_;
      }
      if (answering) {
        for (const Client& c : clients) {
          const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(kWeatherPage.size()) + "\r\n\r\n" +
                                    kWeatherPage;
          static_cast<void>(::write(c.fd, reply.data(), reply.size()));
          ::close(c.fd);
        }
        clients.clear();
        if (released_) return;
      }
    }
  }
  int fd_;
  uint16_t port_;
  int release_[2] = {-1, -1};
  std::atomic<bool> released_{false};
  std::atomic<size_t> held_{0};
  std::thread thread_;
};

TEST(WebLookupsOnTheLoop, ManyLookupsAtOnceStartNoThread) {
  QCoreApplication& app = test::test_application();
  static_cast<void>(app);
  test::TestContext t;
  t.ctx.robot = "10000";
  t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  HoldingServer weather;
  t.set(kConfigIni, "服务", "天气", weather.base());
  CurlLoop loop;
  CurlWebClient client(loop, t.dir.data() / "cookies.txt");
  WebLookups lookups(client, 64);
  t.ctx.lookups = &lookups;
  const size_t before = thread_count();

  constexpr int kLookups = 40;
  const char* const kGroups[] = {"111", "222", "333", "444"};
  for (int i = 0; i < kLookups; ++i) {
    Event ev;
    ev.robot = "10000";
    ev.type = kGroupMessage;
    ev.source = kGroups[i % 4];
    ev.actor = std::to_string(5000 + i);
    ev.message = "天气北京";
    run_command_block(t.ctx, ev);
  }
  ASSERT_TRUE(test::run_loop_until([&] { return weather.held() == kLookups; }))
      << weather.held() << " requests reached the service";
  EXPECT_EQ(lookups.in_flight(), static_cast<size_t>(kLookups));
  EXPECT_EQ(thread_count(), before) << "lookups in flight run on threads";
  EXPECT_TRUE(t.host.calls.empty());

  weather.release();
  ASSERT_TRUE(test::run_loop_until([&] { return lookups.in_flight() == 0; }));
  ASSERT_EQ(t.host.calls.size(), static_cast<size_t>(kLookups));
  for (int i = 0; i < kLookups; ++i) {
    const Call& call = t.host.calls[static_cast<size_t>(i)];
    EXPECT_EQ(call.args.at(5), weather_answer("北京"));
  }
  for (const char* group : kGroups) {  // each group's answers in the order of its commands
    std::vector<std::string> order;
    for (const Call& call : t.host.calls)
      if (call.args.at(3) == group) order.push_back(call.args.at(4));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << group;
  }
  EXPECT_LE(thread_count(), before);  // the service's thread has ended meanwhile
}

}  // namespace
}  // namespace hs
