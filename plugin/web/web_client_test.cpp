#include "web/web_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "fixture_server.h"
#include "web_test_fixture.h"
#include "net/http_rules.h"
#include "web/url_parts.h"

namespace hs {
namespace {

using test::FixtureServer;
using test::HttpReply;
using test::HttpRequest;

TEST(UrlParts, HostPortAndPathAsTheFetchConnects) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* path;
    bool secure;
    const char* redirects;  // schemes a redirect may lead to
  };
  const Case kCases[] = {
      {"HTTP://Example.COM:8080/a/B?x=1", "example.com", 8080, "/a/B?x=1", false, "http,https"},
      {"http://example.com", "example.com", 80, "/", false, "http,https"},
      {"https://example.com", "example.com", 443, "/", true, "https"},
      {"HTTPS://Example.com:8443/Q?a=b", "example.com", 8443, "/Q?a=b", true, "https"},
      {"example.com/Path", "example.com", 80, "/Path", false, "http,https"},
      {"http://h/x", "h", 80, "/x", false,
       "http,https"},  // a host that is also a letter of the scheme
      {"http://127.0.0.1:9/search/get/?s=%E7", "127.0.0.1", 9, "/search/get/?s=%E7", false,
       "http,https"},
      {"http://a.com/歌?w=中", "a.com", 80, "/歌?w=中", false, "http,https"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_host(c.url), c.host);
    EXPECT_EQ(url_port(c.url), c.port);
    EXPECT_EQ(url_path(c.url), c.path);
    EXPECT_EQ(url_is_secure(c.url), c.secure);
    EXPECT_STREQ(http_redirect_schemes(c.url), c.redirects);
  }
}

// The fetch's four header lines appear together and in their order.
void expect_header_block(const HttpRequest& r, const std::string& url) {
  std::vector<std::string> lines = r.header_lines();
  std::vector<std::string> block = {"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
                                    "Content-Type: application/x-www-form-urlencoded"};
  auto at = std::search(lines.begin(), lines.end(), block.begin(), block.end());
  EXPECT_NE(at, lines.end()) << testing::PrintToString(lines);
}

class WebClientTest : public testing::Test {
 protected:
  test::TempRunDir dir;
  FixtureServer server;
  WebLimits limits = [] {
    WebLimits l;
    l.connect = std::chrono::milliseconds(2000);
    l.stall = std::chrono::seconds(1);
    l.total = std::chrono::milliseconds(5000);
    return l;
  }();
  std::filesystem::path cookies = dir.data() / "cookies.txt";
  test::AwaitedWeb client{cookies, limits, nullptr};
};

TEST_F(WebClientTest, FetchSendsMethodHeadersAndBody) {
  server.route("/a/B", [](const HttpRequest& r) {
    return HttpReply{200, {}, "answer to " + r.method};
  });
  struct Case {
    int method;
    std::string post;
    const char* expect_method;
    std::string expect_body;  // what the server received
    std::string answer;       // what fetch returned
  };
  const Case kCases[] = {
      {kWebGet, "ignored", "GET", "", "answer to GET"},
      {kWebPost, "id=举牌&id1=5", "POST", "id=举牌&id1=5", "answer to POST"},
      {kWebHead, "x=1", "HEAD", "", ""},
      {5, "ignored", "GET", "", "answer to GET"},
      {-1, "", "GET", "", "answer to GET"},
  };
  std::string url = server.base() + "/a/B?x=1&y=%20";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(client.fetch(url, c.method, c.post), c.answer);
    HttpRequest r = server.requests().back();
    EXPECT_EQ(r.request_line, std::string(c.expect_method) + " /a/B?x=1&y=%20 HTTP/1.1");
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_EQ(r.header("Expect"), "");
    expect_header_block(r, url);
    EXPECT_EQ(r.body, c.expect_body);
  }
}

TEST_F(WebClientTest, PlainGetIsTheSimplestDownload) {
  server.page("/p/12.htm", "page body");
  EXPECT_EQ(client.plain_get(server.base() + "/p/12.htm"), "page body");
  HttpRequest r = server.requests().back();
  EXPECT_EQ(r.request_line, "GET /p/12.htm HTTP/1.0");
  EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Referer"), "");
  EXPECT_EQ(client.plain_get(""), "");
}

TEST_F(WebClientTest, SchemeAndHostOnlyRequestsTheRoot) {
  server.page("/", "root");
  EXPECT_EQ(client.fetch(server.base()), "root");
  EXPECT_EQ(server.requests().back().request_line, "GET / HTTP/1.1");
}

TEST_F(WebClientTest, CookiesAreKeptBetweenRequests) {
  server.route("/login", [](const HttpRequest&) {
    return HttpReply{200, {"Set-Cookie: session=abc123; Path=/"}, "ok"};
  });
  server.page("/next", "next");
  EXPECT_EQ(client.fetch(server.base() + "/login"), "ok");
  EXPECT_EQ(server.requests().back().header("Cookie"), "");
  EXPECT_EQ(client.fetch(server.base() + "/next"), "next");
  EXPECT_EQ(server.requests().back().header("Cookie"), "session=abc123");
  // A second client over the same file (the next plug-in run) still sends it.
  test::AwaitedWeb again{cookies, limits, nullptr};
  EXPECT_EQ(again.plain_get(server.base() + "/next"), "next");
  EXPECT_EQ(server.requests().back().header("Cookie"), "session=abc123");
  EXPECT_TRUE(std::filesystem::exists(cookies));
}

TEST_F(WebClientTest, RedirectsAreFollowedWithinBounds) {
  server.route("/old", [](const HttpRequest&) { return HttpReply{302, {"Location: /new"}, ""}; });
  server.page("/new", "moved here");
  server.route("/loop", [](const HttpRequest&) {
    return HttpReply{302, {"Location: /loop"}, "again"};
  });
  EXPECT_EQ(client.fetch(server.base() + "/old"), "moved here");
  EXPECT_EQ(client.plain_get(server.base() + "/old"), "moved here");
  EXPECT_EQ(client.fetch(server.base() + "/loop"), "");
  EXPECT_EQ(client.plain_get(server.base() + "/loop"), "");
  EXPECT_LE(server.requests_to("/loop").size(), 2u * (limits.max_redirects + 1));
}

TEST_F(WebClientTest, ErrorPageBodyIsReturnedLikeAnyOther) {
  server.page("/broken", "<html>server error</html>", 500);
  EXPECT_EQ(client.fetch(server.base() + "/broken"), "<html>server error</html>");
  EXPECT_EQ(client.plain_get(server.base() + "/missing"), "<html>no such page</html>");
}

TEST_F(WebClientTest, FailuresGiveAnEmptyBody) {
  server.route("/stall", [](const HttpRequest&) { return HttpReply{200, {}, "begun", true}; });
  std::string down = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x";
  struct Case {
    std::string url;
  };
  const Case kCases[] = {
      {down},
      {server.base() + "/stall"},
      {"https://127.0.0.1:" + std::to_string(server.port()) + "/"},  // not a TLS peer
      {"http://:80/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.fetch(c.url), "");
    EXPECT_EQ(client.plain_get(c.url), "");
    // Bounded: well inside the total time-out of each of the two requests.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * limits.total + std::chrono::seconds(2));
  }
}

TEST_F(WebClientTest, LargePagesAreReadWholeUpToTheCap) {
  std::string big(20u << 20, 'x');
  big += "END";
  server.page("/big", big);
  EXPECT_EQ(client.fetch(server.base() + "/big"), big);
  WebLimits small = limits;
  small.max_body = 1u << 20;
  test::AwaitedWeb capped{cookies, small, nullptr};
  EXPECT_EQ(capped.fetch(server.base() + "/big"), "");
  EXPECT_EQ(capped.plain_get(server.base() + "/big"), "");
}

TEST_F(WebClientTest, BytesARequestLineCannotCarryAreEscaped) {
  server.page("/q", "ok");
  EXPECT_EQ(client.fetch(server.base() + "/q?city=北京 x\r\nX-Evil: 1"), "ok");
  HttpRequest r = server.requests().back();
  EXPECT_EQ(r.request_line, "GET /q?city=%B1%B1%BE%A9%20x%0D%0AX-Evil:%201 HTTP/1.1");
  EXPECT_EQ(r.header("X-Evil"), "");
}

// A request that fails for a network reason is reported with its cause and the site
// alone (no path or query: they may carry passwords); other failures are not.
TEST_F(WebClientTest, NetworkFailuresAreReportedWithTheirCause) {
  // A listener that never answers: the connection is made, the answer never comes.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string silent_base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const std::string closed_base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  const std::string tls_base =
      "https://127.0.0.1:" + std::to_string(server.port());  // plain HTTP there
  server.page("/ok", "fine");
  server.page("/big", std::string(4096, 'x'));

  WebLimits quick = limits;
  quick.total = std::chrono::milliseconds(300);
  quick.max_body = 1024;
  std::vector<NetworkFailure> reports;
  test::AwaitedWeb reporting{cookies, quick, [&](const NetworkFailure& f) { reports.push_back(f); }};
  struct Case {
    std::string url;
    const char* site;  // "" = no report
    const char* cause;
  };
  const Case kCases[] = {
      {closed_base + "/weather?password=secret", "", "连接被拒绝"},
      {silent_base + "/x", "", "超时"},
      {tls_base + "/ok", "", "TLS错误"},
      {server.base() + "/ok", nullptr, nullptr},   // an answer
      {server.base() + "/big", nullptr, nullptr},  // over the body cap: no network failure
  };
  for (const auto& c : kCases) {
    reports.clear();
    const std::string body = reporting.fetch(c.url);
    if (!c.cause) {
      EXPECT_TRUE(reports.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(body, "") << c.url;
    ASSERT_EQ(reports.size(), 1u) << c.url;
    EXPECT_EQ(reports[0].site, c.url.substr(0, c.url.find('/', 8))) << c.url;
    EXPECT_EQ(reports[0].cause, c.cause) << c.url;
    EXPECT_FALSE(reports[0].detail.empty());
    EXPECT_EQ(failure_row(reports[0]).find("secret"), std::string::npos);
  }
  ::close(silent);
  EXPECT_EQ(failure_row({"http://a.example", "域名无法解析", "Couldn't resolve host name"}),
            "网页请求失败：http://a.example 域名无法解析（Couldn't resolve host name）");
  EXPECT_EQ(network_cause(6), "域名无法解析");  // CURLE_COULDNT_RESOLVE_HOST
  EXPECT_EQ(network_cause(63), "");             // CURLE_FILESIZE_EXCEEDED
}

TEST(BodyText, EndsAtTheFirstZeroByte) {
  EXPECT_EQ(body_text(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(body_text(""), "");
}

}  // namespace
}  // namespace hs
