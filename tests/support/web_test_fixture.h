// The setting of the web command tests: a TestContext whose web lookups are the real
// ones over the real client on a curl loop (every request answered later, from the
// event loop, as in the plug-in), every service's base address pointing at one fixture
// server on loopback, text replies, and helpers that build events and the host calls
// they should cause. Also a client whose requests are awaited one at a time, for the
// tests of the client itself.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_block.h"
#include "fakes.h"
#include "fixture_server.h"
#include "frame/config.h"
#include "net/curl_loop.h"
#include "test_servers.h"  // test_application, run_loop_until
#include "web/web_client.h"
#include "web/web_commands.h"
#include "web/web_lookups.h"

namespace hs::test {

inline constexpr const char* kServiceKeys[] = {
    "百度搜图",   "搜狗搜图",   "国搜搜图",   "360搜图", "QQ音乐搜索", "QQ音乐MV搜索", "QQ音乐流",
    "QQ音乐图片", "QQ音乐页面", "网易云搜索", "天气",    "笑话",       "印章",         "举牌"};

// The web families in block order.
inline constexpr Family kWebFamilies[] = {web_switch_rows, web_search_rows, web_weather_joke_rows,
                                          web_song_rows, web_mv_rows};

inline WebLimits short_limits(std::chrono::milliseconds total = std::chrono::milliseconds(5000)) {
  WebLimits l;
  l.connect = std::chrono::milliseconds(1000);
  l.stall = std::chrono::seconds(1);
  l.total = total;
  return l;
}

// The real client under bounds of the test's own (shorter than the 服务 settings can
// say); counts the requests it was given.
class BoundedWeb : public AsyncWeb {
 public:
  BoundedWeb(AsyncWeb& web, WebLimits limits) : web_(web), limits_(limits) {}
  void start(const WebRequest& request, const WebLimits&,
             std::function<void(std::string)> done) override {
    ++started;
    web_.start(request, limits_, std::move(done));
  }
  size_t started = 0;

 private:
  AsyncWeb& web_;
  WebLimits limits_;
};

// A client on a loop of its own whose requests are awaited one at a time: each call
// runs the event loop until the answer is in (bounded) and gives the body.
class AwaitedWeb {
 public:
  AwaitedWeb(const std::filesystem::path& cookies, WebLimits limits, FailureReport report)
      : client_(loop_, cookies, std::move(report)), limits_(limits) {}
  std::string fetch(GbkView url, int method = kWebGet, GbkView post = "") {
    return await({Gbk(url), method, std::string(post), false});
  }
  std::string plain_get(GbkView url) { return await({Gbk(url), kWebGet, "", true}); }

 private:
  std::string await(const WebRequest& request) {
    std::optional<std::string> body;
    client_.start(request, limits_, [&](std::string answer) { body = std::move(answer); });
    EXPECT_FALSE(body) << "answered before start returned";
    EXPECT_TRUE(run_loop_until([&] { return body.has_value(); }, std::chrono::seconds(60)))
        << request.url;
    return body.value_or("");
  }
  QCoreApplication& app_ = test_application();  // before the loop's timer
  CurlLoop loop_;
  CurlWebClient client_;
  WebLimits limits_;
};

class WebCommandTest : public testing::Test {
 protected:
  explicit WebCommandTest(WebLimits limits = short_limits())
      : client(loop, t.dir.data() / "cookies.txt"),
        bounded(client, limits),
        lookups(bounded, kMaxLookups) {
    t.ctx.lookups = &lookups;
    t.ctx.robot = "10000";
    point_services_at(server.base());
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    t.set(kConfigIni, "基本配置", "主人QQ", "333|444");
  }

  void point_services_at(const std::string& base) {
    for (const char* key : kServiceKeys) t.set(kConfigIni, "服务", key, base);
  }

  static Event group_message(const Gbk& text, int32_t type = 2) {
    Event ev;
    ev.robot = "10000";
    ev.type = type;
    ev.source = "111";
    ev.actor = "222";
    ev.message = text;
    return ev;
  }

  // Runs the web families over the event and the event loop until every lookup has
  // answered (bounded); returns the host calls it caused.
  std::vector<Call> run(const Event& ev) {
    t.host.calls.clear();
    const size_t requests_before = bounded.started;
    run_families(t.ctx, ev, kWebFamilies);
    if (bounded.started > requests_before) {  // a lookup that made a request has suspended
      EXPECT_GT(lookups.in_flight(), 0u) << ev.message << ": answered before its request";
    }
    EXPECT_TRUE(run_loop_until([&] { return lookups.in_flight() == 0; }, std::chrono::seconds(60)))
        << ev.message;
    return t.host.calls;
  }
  std::vector<Call> run(const Gbk& message) { return run(group_message(message)); }

  // A text answer to the group and the sender.
  static Call text(const Gbk& content, const Gbk& to = "222") {
    return {"Api_SendMsg", {"10000", "2", "0", "111", to, content}};
  }

  // The request lines the server received, in order.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.request_line);
    return out;
  }

  static constexpr size_t kMaxLookups = 64;  // never a refusal in these tests
  QCoreApplication& app = test_application();  // before the loop's timer
  TestContext t;
  FixtureServer server;
  CurlLoop loop;
  CurlWebClient client;
  BoundedWeb bounded;
  WebLookups lookups;
};

}  // namespace hs::test
