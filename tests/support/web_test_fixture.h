// The setting of the web command tests: a TestContext whose web client is the real
// one, every service's base address pointing at one fixture server on loopback, text
// replies, and helpers that build events and the host calls they should cause.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/command_block.h"
#include "fakes.h"
#include "fixture_server.h"
#include "frame/config.h"
#include "web/web_client.h"
#include "web/web_commands.h"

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

class WebCommandTest : public testing::Test {
 protected:
  explicit WebCommandTest(WebLimits limits = short_limits())
      : client(t.dir.data() / "cookies.txt", limits, nullptr) {
    t.ctx.web = &client;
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

  // Runs the web families over the event; returns the host calls it caused.
  std::vector<Call> run(const Event& ev) {
    t.host.calls.clear();
    run_families(t.ctx, ev, kWebFamilies);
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

  TestContext t;
  FixtureServer server;
  CurlWebClient client;
};

}  // namespace hs::test
