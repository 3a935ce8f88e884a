#include "web/weather_joke.h"

#include "base/codepage.h"
#include "web_test_fixture.h"

namespace hs {
namespace {

using test::Call;

const std::string kWeatherPage = gbk_to_utf8(
    "<?xml version=\"1.0\" "
    "encoding=\"UTF-8\"?><Profiles><Weather><city>北京</city><status1>晴</status1>"
    "<status2>多云</status2><temperature1>30</temperature1><temperature2>18</temperature2>"
    "<chy_shuoming>短袖类</chy_shuoming></Weather></Profiles>");

class WeatherJokeTest : public test::WebCommandTest {};

TEST_F(WeatherJokeTest, WeatherOfTheCity) {
  server.page("/xml.php", kWeatherPage);
  struct Case {
    const char* message;
    const char* query;  // the city's GBK bytes, percent-encoded
    const char* city;
  };
  const Case kCases[] = {
      {"天气北京", "city=%B1%B1%BE%A9", "北京"},
      {"天气 北京", "city=%20%B1%B1%BE%A9", " 北京"},
      {"天气北京&day=5", "city=%B1%B1%BE%A9%26%64%61%79%3D%35", "北京&day=5"},  // cannot add keys
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.message),
              std::vector<Call>{text(Gbk(c.city) +
                                     "天气情况如下\\n白天：晴|夜晚：多云\\n白天温度：30摄氏度\\n"
                                     "夜晚温度：18摄氏度\\n穿衣推荐：短袖类")});
    EXPECT_EQ(server.requests().back().request_line,
              std::string("GET /xml.php?") + c.query + "&password=Hx7pQaM2rKd9VfTz&day=0 HTTP/1.1");
  }
  t.set(kConfigIni, "服务", "天气密码", "AnotherPassword1");
  run("天气北京");
  EXPECT_EQ(server.requests().back().query(), "city=%B1%B1%BE%A9&password=AnotherPassword1&day=0");
}

TEST_F(WeatherJokeTest, WeatherWithoutCityOrAnswer) {
  server.page("/xml.php", "<Profiles></Profiles>");
  EXPECT_EQ(run("天气"), std::vector<Call>{text("[@222]请输入要查询天气的地区")});
  EXPECT_EQ(run("天气火星"), std::vector<Call>{text("[@222]暂未查询到该地区的天气")});
  EXPECT_EQ(run(group_message("天气北京", 1)), std::vector<Call>{});
}

TEST_F(WeatherJokeTest, JokeLinesBecomeHostLineBreaks) {
  server.page("/api.php",
              gbk_to_utf8("{\"result\":0,\"content\":\"★ "
                          "标题{br}第一行{br}第二行{br}提示：按分类看笑话请发送“笑话+分类”\"}"));
  EXPECT_EQ(run("笑话"), std::vector<Call>{text(" 标题\\n第一行\\n第二行")});
  EXPECT_EQ(server.requests().back().request_line,
            "GET /api.php?key=free&appid=0&msg=%E7%AC%91%E8%AF%9D HTTP/1.1");
  t.set(kConfigIni, "服务", "笑话键", "abcd");
  t.set(kConfigIni, "服务", "笑话应用", "7");
  run("笑话");
  EXPECT_EQ(server.requests().back().query(), "key=abcd&appid=7&msg=%E7%AC%91%E8%AF%9D");
}

TEST_F(WeatherJokeTest, JokeOnlyForTheWholeMessage) {
  server.page("/api.php", gbk_to_utf8("\"★笑{br}提示：按分类看笑话请发送"));
  for (const char* m : {"笑话 ", "笑话！", " 笑话"}) EXPECT_EQ(run(m), std::vector<Call>{}) << m;
  EXPECT_EQ(run(group_message("笑话", 1)), std::vector<Call>{});
  EXPECT_TRUE(server.requests().empty());
  // No joke in the answer: an empty text, as the command always answers.
  server.page("/api.php", "{}");
  EXPECT_EQ(run("笑话"), std::vector<Call>{text("")});
}

}  // namespace
}  // namespace hs
