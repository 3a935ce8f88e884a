#include "web/seal_placard.h"

#include "base/codepage.h"
#include "web_test_fixture.h"

namespace hs {
namespace {

using test::Call;
using test::HttpRequest;

class SealTest : public test::WebCommandTest {};

TEST_F(SealTest, TokenIsZeroPointAndFifteenDecimals) {
  struct Case {
    double unit;
    const char* token;
  };
  const Case kCases[] = {
      {0.0, "0.000000000000000"},
      {0.5, "0.500000000000000"},
      {0.123456789012345, "0.123456789012345"},
      {0.9999999999999999, "0.999999999999999"},
  };
  for (const auto& c : kCases) {
    t.random.units = {c.unit};
    EXPECT_EQ(seal_token(t.ctx), c.token);
  }
}

TEST_F(SealTest, SealIsMadeWithAStyleAndAToken) {
  server.page("/aosbegin.php", "<result><outputimg>./upload/seal/abc.png</outputimg></result>");
  t.random.ints = {2};  // the third style, 611
  t.random.units = {0.123456789012345};
  EXPECT_EQ(run("印章制作福"),
            std::vector<Call>{text("印章制作成功\\n[" + server.base() + "/upload/seal/abc.png]")});
  EXPECT_EQ(server.requests().back().request_line,
            "GET /aosbegin.php?text=%E7%A6%8F&id=611&signsize=90&rnd=0.123456789012345 HTTP/1.1");
}

TEST_F(SealTest, SealWithoutTextOrPicture) {
  server.page("/aosbegin.php", "<result>busy</result>");
  EXPECT_EQ(run("印章制作"), std::vector<Call>{text("[@222]印章制作，请输入印章制作内容")});
  EXPECT_EQ(run("印章制作福"), std::vector<Call>{text("印章制作失败，请重新尝试")});
  EXPECT_EQ(run(group_message("印章制作福", 1)), std::vector<Call>{});
}

const std::string kIndex = gbk_to_utf8(
    "<p>1、<a href=\"12.htm\">一</a> 2、<a href=\"34.htm\">二</a> 3、<a href=\"567.htm\">三</a> "
    "<a href=\"89.htm\">no comma</a></p>");

class PlacardTest : public test::WebCommandTest {
 protected:
  PlacardTest() {
    server.page("/p/", kIndex);
    server.page("/p/make.php", "<img src=\"../upload/jp/abc.jpg\" />");
    // The second page, then colour #4B0082, style 59q and number 383.
    t.random.ints = {1, 3, 0, 124};
  }
};

TEST_F(PlacardTest, FormFollowsTheKindOfPage) {
  struct Case {
    const char* page;
    const char* body;
  };
  const Case kCases[] = {
      {"请输入文字<input name=id9> <a onclick=\"zhenbi('make.php')\">",
       "id=%E7%A6%8F&id1609=0&id1608=127_0_0_1&id1=34&id2=%23FFFF00&id3=%23FFFF00&id4=#4B0082&idi="
       "0&id5=318"
       "&id7=55Z&id8=&id9=12345&id10=0&id11=&id12="},
      {"请输入文字 <a onclick=\"zhenbi('make.php')\">",
       "id=%E7%A6%8F&id1609=0&id1608=127_0_0_1&id1=34&id2=383&id3=59q&id4=#4B0082&idi=0&id5=#"
       "4B0082&id6=1"},
      {"<a onclick=\"zhenbi('make.php')\">",
       "id=55Z&id1609=0&id1608=127_0_0_1&id1=34&id2=%230D05FF&id3=#4B0082&id4=%230D05FF&idi=0&id5="
       "318"
       "&id7=%E7%A6%8F&id8=&id9=12345&id10=0&id11=&id12="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.page);
    t.random.ints = {1, 3, 0, 124};
    server.page("/p/34.htm", gbk_to_utf8(c.page));
    size_t before = server.requests().size();
    EXPECT_EQ(run("举牌福"),
              std::vector<Call>{text("举牌成功\\n[" + server.base() + "/upload/jp/abc.jpg]")});
    std::vector<HttpRequest> r = server.requests();
    ASSERT_EQ(r.size(), before + 3);
    EXPECT_EQ(r[before].request_line, "GET /p/ HTTP/1.1");
    EXPECT_EQ(r[before + 1].request_line, "GET /p/34.htm HTTP/1.0");
    EXPECT_EQ(r[before + 2].request_line, "POST /p/make.php HTTP/1.1");
    EXPECT_EQ(r[before + 2].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r[before + 2].body, c.body);
  }
}

TEST_F(PlacardTest, TextCannotAddFormFields) {
  server.page("/p/34.htm", gbk_to_utf8("<a onclick=\"zhenbi('make.php')\">"));
  run("举牌a&id5=1");
  EXPECT_NE(server.requests().back().body.find("&id7=%61%26%69%64%35%3D%31&"), std::string::npos)
      << server.requests().back().body;
}

TEST_F(PlacardTest, FailuresAnswerWithTheMention) {
  EXPECT_EQ(run("举牌"), std::vector<Call>{text("[@222]举牌失败，请输入举牌内容")});
  EXPECT_TRUE(server.requests().empty());
  // The fourth link is asked for; the index has three.
  t.random.ints = {3};
  EXPECT_EQ(run("举牌福"), std::vector<Call>{text("[@222]举牌失败，请重新尝试")});
  EXPECT_EQ(request_lines(), std::vector<std::string>{"GET /p/ HTTP/1.1"});
  // A post whose answer names no picture made nothing.
  t.random.ints = {0};
  server.page("/p/12.htm", gbk_to_utf8("<a onclick=\"zhenbi('make.php')\">"));
  server.page("/p/make.php", "<html>error</html>");
  EXPECT_EQ(run("举牌福"), std::vector<Call>{text("[@222]举牌失败，请重新尝试")});
  EXPECT_EQ(run(group_message("举牌福", 1)), std::vector<Call>{});
}

}  // namespace
}  // namespace hs
