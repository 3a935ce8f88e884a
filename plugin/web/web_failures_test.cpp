// Every web-backed command against every way a service can fail: each gives its
// fixed not-found or failure answer, within the client's bounded time-out.
#include "web_test_fixture.h"

namespace hs {
namespace {

using test::Call;
using test::HttpReply;
using test::HttpRequest;

struct Command {
  const char* message;
  const char* song_source;  // 基本配置/点歌
  const char* answer;
};
const Command kCommands[] = {
    {"搜图猫", "", "未找到[猫]相关图片"},
    {"点歌晴天", "QQ", "[@222]暂未找到【晴天】的相关歌曲"},
    {"点歌晴天", "网易云", "[@222]暂未找到【晴天】的相关歌曲"},
    {"MV晴天", "", "[@222]未找到相关MV"},
    {"天气北京", "", "[@222]暂未查询到该地区的天气"},
    {"笑话", "", ""},
    {"印章制作福", "", "印章制作失败，请重新尝试"},
    {"举牌福", "", "[@222]举牌失败，请重新尝试"},
};

struct Failure {
  const char* name;
  test::FixtureServer::Route serve;  // null: nothing listens
};

class WebFailureTest : public test::WebCommandTest {
 protected:
  explicit WebFailureTest(std::chrono::milliseconds total = std::chrono::milliseconds(300))
      : WebCommandTest(test::short_limits(total)) {}

  void expect_failure_answers(const Failure& f) {
    SCOPED_TRACE(f.name);
    if (f.serve) {
      server.fallback(f.serve);
      point_services_at(server.base());
    } else {
      point_services_at("http://127.0.0.1:" + std::to_string(test::closed_port()));
    }
    for (const auto& c : kCommands) {
      SCOPED_TRACE(c.message);
      t.set(kConfigIni, "基本配置", "点歌", c.song_source);
      t.random.ints = {0};
      EXPECT_EQ(run(c.message), std::vector<Call>{text(c.answer)});
    }
  }
};

TEST_F(WebFailureTest, EveryCommandAnswersItsFailureText) {
  const Failure kFailures[] = {
      {"server down", nullptr},
      {"error page",
       [](const HttpRequest&) {
         return HttpReply{500, {}, "<html>Internal error</html>"};
       }},
      {"page without markers",
       [](const HttpRequest&) {
         return HttpReply{200, {}, "{\"ok\":true,\"list\":[]}"};
       }},
      {"headers then stall",
       [](const HttpRequest&) {
         return HttpReply{200, {}, "{\"song", true};
       }},
      {"redirect loop",
       [](const HttpRequest& r) {
         return HttpReply{302, {"Location: " + r.target}, "again"};
       }},
      {"not UTF-8",
       [](const HttpRequest&) {
         return HttpReply{200, {}, "\xFF\xFE\xC3\x28\x80<status1\xE7>{f:\""};
       }},
  };
  for (const auto& f : kFailures) expect_failure_answers(f);
}

class WebHugePageTest : public WebFailureTest {
 protected:
  WebHugePageTest() : WebFailureTest(std::chrono::milliseconds(10000)) {}
};

TEST_F(WebHugePageTest, TwentyMegabytesWithoutMarkersAreReadAndSearched) {
  auto huge = std::make_shared<std::string>(20u << 20, '<');
  expect_failure_answers({"20 MB page", [huge](const HttpRequest&) {
                            return HttpReply{200, {}, *huge};
                          }});
  EXPECT_GE(server.requests().size(), std::size(kCommands));
}

TEST_F(WebFailureTest, NoClientWiredAnswersNothingFound) {
  t.ctx.lookups = nullptr;
  EXPECT_EQ(run("搜图猫"), std::vector<Call>{text("未找到[猫]相关图片")});
  EXPECT_EQ(run("天气北京"), std::vector<Call>{text("[@222]暂未查询到该地区的天气")});
}

}  // namespace
}  // namespace hs
