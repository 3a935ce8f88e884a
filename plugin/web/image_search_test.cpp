#include "web/image_search.h"

#include "web_test_fixture.h"

namespace hs {
namespace {

using test::Call;
using test::HttpReply;
using test::HttpRequest;

class ImageSearchTest : public test::WebCommandTest {};

TEST_F(ImageSearchTest, EachEngineIsAskedAndOneOfItsLinksAnswered) {
  struct Case {
    const char* setting;  // 基本配置/搜图; nullptr leaves it unset
    const char* path;
    const char* page;
    const char* request;  // request target the engine receives
    const char* answer;
  };
  const Case kCases[] = {
      {"百度", "/i",
       R"([{"objURL":"http://a/1.jpg","w":1},{"objURL":"http://a/2.jpg","w":2},{"OBJURL":"http://a/3.jpg","w":3}])",
       "/i?tn=baiduimage&word=%E7%8C%AB", "百度搜图如下\\n[http://a/2.jpg]"},
      {"国搜", "/so", R"({"url":"http:\/\/c\/1.jpg"},{"url":"http:\/\/c\/x\/2.jpg"})",
       "/so?q=%E7%8C%AB", "国搜搜图如下\\n[http://c/x/2.jpg]"},
      {"360", "/i", R"({"thumb":"https:\/\/p\/1.jpg"},{"thumb":"https:\/\/p\/q\/2.jpg"})",
       "/i?src=360pic_strong&q=%E7%8C%AB", "360搜图如下\\n[https://p/q/2.jpg]"},
      {"搜狗", "/pics", R"({"thumbUrl":"http://s/1.jpg"},{"thumbUrl":"http://s/2.jpg"})",
       "/pics?query=%E7%8C%AB&di=2&_asf=127.0.0.1&w=05009900&sut=2392&sst0=1484574219697",
       "搜狗搜图如下\\n[http://s/2.jpg]"},
      {nullptr, "/pics", R"({"thumbUrl":"http://s/1.jpg"},{"thumbUrl":"http://s/2.jpg"})",
       "/pics?query=%E7%8C%AB&di=2&_asf=127.0.0.1&w=05009900&sut=2392&sst0=1484574219697",
       "搜狗搜图如下\\n[http://s/2.jpg]"},
      {"必应", "/pics", R"({"thumbUrl":"http://s/1.jpg"},{"thumbUrl":"http://s/2.jpg"})",
       "/pics?query=%E7%8C%AB&di=2&_asf=127.0.0.1&w=05009900&sut=2392&sst0=1484574219697",
       "搜狗搜图如下\\n[http://s/2.jpg]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting)
      t.set(kConfigIni, "基本配置", "搜图", c.setting);
    else
      t.ini.remove_key(data_path(t.ctx, kConfigIni), "基本配置", "搜图");
    server.page(c.path, c.page);
    size_t before = server.requests().size();
    t.random.ints = {1};  // the second of the matches
    EXPECT_EQ(run("搜图猫"), std::vector<Call>{text(c.answer)});
    ASSERT_EQ(server.requests().size(), before + 1);
    HttpRequest r = server.requests().back();
    EXPECT_EQ(r.request_line, std::string("GET ") + c.request + " HTTP/1.1");
    EXPECT_EQ(r.header("Referer"), server.base() + c.request);
  }
}

TEST_F(ImageSearchTest, TheQueryIsTheMessageWithoutTheKeyword) {
  server.page("/pics", R"("thumbUrl":"http://s/1.jpg")");
  struct Case {
    const char* message;
    const char* encoded;
  };
  const Case kCases[] = {
      {"搜图 猫", "%20%E7%8C%AB"},             // the space stays
      {"搜图猫搜图狗", "%E7%8C%AB%E7%8B%97"},  // every occurrence goes
      {"搜图ab", "%61%62"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.message), std::vector<Call>{text("搜狗搜图如下\\n[http://s/1.jpg]")});
    EXPECT_TRUE(
        server.requests().back().query().starts_with(std::string("query=") + c.encoded + "&di=2"));
  }
}

TEST_F(ImageSearchTest, EmptyQueryAndPrivateMessages) {
  EXPECT_EQ(run("搜图"), std::vector<Call>{text("搜图失败，请输入搜图内容")});
  EXPECT_EQ(run("搜图搜图"), std::vector<Call>{text("搜图失败，请输入搜图内容")});
  EXPECT_EQ(run(group_message("搜图猫", 1)), std::vector<Call>{});
  EXPECT_EQ(run(" 搜图猫"), std::vector<Call>{});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ImageSearchTest, NothingFoundAnswersWithTheQuery) {
  server.page("/pics", "<html>no pictures here</html>");
  EXPECT_EQ(run("搜图 猫"), std::vector<Call>{text("未找到[ 猫]相关图片")});
}

TEST_F(ImageSearchTest, CardModeShowsThePicture) {
  t.set(kConfigIni, "基本配置", "回复方式", "卡片回复");
  server.page("/pics", R"("thumbUrl":"http://s/1.jpg?a=1&b=2")");
  std::vector<Call> calls = run("搜图猫");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].api, "Api_SendObjectMsg");
  EXPECT_NE(calls[0].args[4].find("<picture cover=\"http://s/1.jpg?a=1&amp;b=2\" />"),
            std::string::npos)
      << calls[0].args[4];
}

TEST_F(ImageSearchTest, HugeOddAndLongPagesAndQueries) {
  // A 20 MB page whose only link comes last, a page that is not UTF-8, a 5 KB query.
  std::string huge(20u << 20, 'x');
  huge += R"("thumbUrl":"http://s/late.jpg")";
  server.page("/pics", huge);
  EXPECT_EQ(run("搜图猫"), std::vector<Call>{text("搜狗搜图如下\\n[http://s/late.jpg]")});

  server.page("/pics", "\xFF\xFE\x81\x7F\"thumbUrl\":\"http://s/odd.jpg\"\xC3\x28\x80");
  EXPECT_EQ(run("搜图猫"), std::vector<Call>{text("搜狗搜图如下\\n[http://s/odd.jpg]")});

  Gbk words;
  for (int i = 0; i < 2500; ++i) words += "猫";  // 5000 bytes
  server.page("/pics", R"("thumbUrl":"http://s/long.jpg")");
  EXPECT_EQ(run("搜图" + words), std::vector<Call>{text("搜狗搜图如下\\n[http://s/long.jpg]")});
  std::string expected;
  for (int i = 0; i < 2500; ++i) expected += "%E7%8C%AB";
  EXPECT_TRUE(server.requests().back().query().starts_with("query=" + expected + "&di=2"));
}

TEST_F(ImageSearchTest, SwitchCommandsAreForMastersInAnyEvent) {
  struct Case {
    const char* message;
    const char* actor;
    int32_t type;
    const char* answer;
    const char* stored;  // 基本配置/搜图 afterwards
  };
  const Case kCases[] = {
      {"切换百度搜图", "333", 2, "主人！搜图已切换为百度搜图", "百度"},
      {"切换国搜搜图", "444", 1, "主人！搜图已切换为国搜搜图", "国搜"},
      {"切换360搜图", "333", 12001, "主人！搜图已切换为360搜图", "360"},
      {"切换搜狗搜图", "333", 2, "主人！搜图已切换为搜狗搜图", "搜狗"},
      {"切换百度搜图", "222", 2, "你不是主人！无法切换百度搜图", "搜狗"},
      {"切换360搜图", "33", 1, "你不是主人！无法切换360搜图", "搜狗"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    Event ev = group_message(c.message, c.type);
    ev.actor = c.actor;
    EXPECT_EQ(run(ev), std::vector<Call>{text(c.answer, c.actor)});
    EXPECT_EQ(setting(t.ctx, "基本配置", "搜图"), c.stored);
  }
  EXPECT_EQ(run("切换百度搜图 "), std::vector<Call>{});
}

}  // namespace
}  // namespace hs
