// The web lookups with requests that end when the test says: other commands are
// answered while a lookup runs, a member has one lookup at a time and the lookups in
// flight are bounded, a group's answers keep the order of its commands, commands of
// several requests go on request by request, and the bounds follow the 服务 settings.
#include "web/web_lookups.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/codepage.h"
#include "commands/command_block.h"
#include "fakes.h"
#include "frame/config.h"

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
    started.push_back({request, limits, std::move(done)});
  }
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
  EXPECT_EQ(web.started[2].request.method, kPost);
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

}  // namespace
}  // namespace hs
