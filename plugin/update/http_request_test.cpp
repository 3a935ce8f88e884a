#include "update/http_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "base/codepage.h"
#include "fakes.h"
#include "test_servers.h"

namespace hs {
namespace {

using test::LocalHttpServer;
using test::RawServer;
using test::run_loop_until;

// The request run to its answer on the event loop; gives the result, the inputs back in `in`.
Gbk fetch(HttpRequest& request, GbkView url, HttpRequestInput& in, HttpRequestOutput& out,
          TransferBounds bounds = {}) {
  bool answered = false;
  request.start_request(
      url, in,
      [&](HttpRequestInput& back, HttpRequestOutput& got) {
        in = back;
        out = got;
        answered = true;
      },
      bounds);
  EXPECT_TRUE(run_loop_until([&] { return answered; })) << url;
  return out.result;
}

// The download run to its end on the event loop.
DownloadResult save(HttpRequest& request, GbkView url, const std::filesystem::path& file,
                    TransferBounds bounds = {}) {
  std::optional<DownloadResult> result;
  request.start_download(
      url, file, [&](const DownloadResult& r) { result = r; }, bounds);
  EXPECT_TRUE(run_loop_until([&] { return result.has_value(); })) << url;
  return result.value_or(DownloadResult{});
}

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

const char* const kDefaultBlock =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
    "Accept: text/html, application/xhtml+xml, */*\r\n"
    "Accept-Encoding: gbk, GB2312\r\n"
    "Accept-Language: zh-cn\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Cache-Control: no-cache\r\n";

TEST(HttpHeaderBlock, DefaultsFollowExtraHeadersUnlessPresent) {
  struct Case {
    Gbk extra, cookies, block;
  };
  const Case kCases[] = {
      {"", "", kDefaultBlock},
      {"", "a=1", Gbk(kDefaultBlock) + "Cookie: a=1\r\n"},
      {"X-A: 1", "", "X-A: 1\r\n" + Gbk(kDefaultBlock)},
      // Any case of "User-Agent: " suppresses the default agent ...
      {"user-AGENT: Mine", "",
       "user-AGENT: Mine\r\nAccept: text/html, application/xhtml+xml, */*\r\nAccept-Encoding: gbk, "
       "GB2312\r\n"
       "Accept-Language: zh-cn\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nCache-Control: no-cache\r\n"},
      // ... while only the exact "Content-Type:" suppresses the default type.
      {"content-type: text/plain", "", "content-type: text/plain\r\n" + Gbk(kDefaultBlock)},
      {"Content-Type: text/plain\r\nCOOKIE: z=9", "a=1",
       "Content-Type: text/plain\r\nCOOKIE: z=9\r\n"
       "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
       "Accept: text/html, application/xhtml+xml, */*\r\nAccept-Encoding: gbk, GB2312\r\n"
       "Accept-Language: zh-cn\r\nCache-Control: no-cache\r\n"},
  };
  for (const auto& c : kCases) EXPECT_EQ(http_header_block(c.extra, c.cookies), c.block) << c.extra;
}

TEST(HttpRedirects, SecureRequestsStaySecure) {
  struct Case {
    const char* url;
    const char* schemes;
  };
  const Case kCases[] = {
      {"https://update.example/update.html", "https"},
      {"HTTPS://Update.Example:8443/x?y=1", "https"},
      {"http://update.example/update.html", "http,https"},
      {"not a url", "http,https"},
  };
  for (const auto& c : kCases) EXPECT_STREQ(http_redirect_schemes(c.url), c.schemes) << c.url;
}

TEST(HttpResponseHeaders, CookiesAndLocation) {
  struct Case {
    Gbk headers, cookies, location;
  };
  const Case kCases[] = {
      {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/; HttpOnly\r\nset-cookie: b=2\r\n\r\n",
       "a=1; b=2", ""},
      {"HTTP/1.1 302 Found\r\nLOCATION: http://x/y\r\nSET-COOKIE:  c=3 ;x\r\n\r\n", "c=3",
       "http://x/y"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", ""},
  };
  for (const auto& c : kCases) {
    Gbk cookies, location;
    test::FakePump pump;
    parse_response_headers(c.headers, cookies, location, &pump);
    EXPECT_EQ(cookies, c.cookies) << c.headers;
    EXPECT_EQ(location, c.location) << c.headers;
    EXPECT_GT(pump.pending, 0);
  }
}

TEST(HttpCookieMerge, ReturnedFirstThenOldOnesNotReplaced) {
  struct Case {
    Gbk sent, returned, merged;
  };
  const Case kCases[] = {
      {"", "a=1; b=2", "a=1; b=2"},
      {"a=0; c=3", "a=1", "a=1; c=3"},
      {"x=1; y=deleted", "z=deleted; w = 5", "w=5; x=1"},
      {"flag; a=1", "a=2; a=2", "a=2; flag"},
      {"s=1;", "", "s=1"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(merge_cookies(c.sent, c.returned), c.merged) << c.sent << " + " << c.returned;
}

class HttpRequestTest : public ::testing::Test {
 protected:
  HttpRequestTest() {
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("echo " + req.method + " " + req.body, "text/plain");
    };
    web.server.Get("/echo.*", echo);
    web.server.Post("/echo.*", echo);
    web.server.Put("/echo.*", echo);
    web.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("root", "text/plain");
    });
    web.server.Get("/cookies", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "a=1; Path=/; HttpOnly");
      res.headers.emplace("Set-Cookie", "b=2");
      res.set_content("ok", "text/plain");
    });
    web.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no page here", "text/plain");
    });
    web.server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/final");
    });
    web.server.Get("/final", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("arrived", "text/plain");
    });
    web.server.Get("/utf8", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(u8s(u8"<html><meta charset=\"utf-8\">天气晴</html>"), "text/html");
    });
    web.server.Get("/gbk", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Gbk("<meta content=\"text/html; charset=gbk\">天气晴"), "text/html");
    });
    web.server.Get("/big5", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<meta http-equiv=x charset=big5>\xA4\xD1"),
                      "text/html");  // 天 in Big5
    });
    web.server.Get("/late", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1100, ' ') + u8s(u8"<meta charset=utf-8>晴"), "text/html");
    });
    web.server.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write("0123456789", 10);
                                 return offset == 0;  // then the connection breaks off
                               });
    });
    web.server.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(300000, 'z'), "application/octet-stream");
    });
  }

  Gbk get(const std::string& path, HttpRequestInput in = {}) {
    CurlHttpRequest request;
    last_in = in;
    return fetch(request, web.base() + path, last_in, out);
  }

  QCoreApplication& app = test::test_application();  // before the transfers' timers
  LocalHttpServer web;
  HttpRequestInput last_in;
  HttpRequestOutput out;
};

TEST_F(HttpRequestTest, SendsTheDefaultHeadersAndGivesTheResponse) {
  EXPECT_EQ(get("/echo?q=1&w=%E7%AC%91"), "echo GET ");
  EXPECT_EQ(out.status_text, "200 OK");
  EXPECT_EQ(out.headers.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(out.headers.substr(out.headers.size() - 4), "\r\n\r\n");
  EXPECT_EQ(out.raw_body, "echo GET ");
  auto seen = web.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/echo?q=1&w=%E7%AC%91");
  const std::pair<const char*, const char*> kExpected[] = {
      {"User-Agent", "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)"},
      {"Accept", "text/html, application/xhtml+xml, */*"},
      {"Accept-Encoding", "gbk, GB2312"},
      {"Accept-Language", "zh-cn"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Cache-Control", "no-cache"},
  };
  for (const auto& [name, value] : kExpected) {
    EXPECT_EQ(seen[0].header(name), value) << name;
    EXPECT_EQ(seen[0].count(name), 1u) << name;
  }
  EXPECT_EQ(seen[0].count("Cookie"), 0u);
}

TEST_F(HttpRequestTest, RequestReturnsAtOnceAndIsAnsweredFromTheLoop) {
  CurlHttpRequest request;
  bool answered = false;
  request.start_request(web.base() + "/echo", {}, [&](HttpRequestInput&, HttpRequestOutput& o) {
    answered = true;
    out = o;
  });
  EXPECT_FALSE(answered);
  EXPECT_EQ(request.active(), 1u);
  ASSERT_TRUE(run_loop_until([&] { return answered; }));
  EXPECT_EQ(out.result, "echo GET ");
  EXPECT_EQ(request.active(), 0u);
}

// Two users of the plug-in's one curl loop: each counts and ends only its own
// transfers; one ending drops its answers and leaves the other's running.
TEST_F(HttpRequestTest, UsersOfOneLoopEndOnlyTheirOwnTransfers) {
  CurlLoop loop;
  auto leaving = std::make_unique<CurlHttpRequest>(loop);
  CurlHttpRequest staying(loop);
  bool left_answered = false;
  std::optional<Gbk> stayed;
  leaving->start_request(web.base() + "/echo", {},
                         [&](HttpRequestInput&, HttpRequestOutput&) { left_answered = true; });
  staying.start_request(web.base() + "/echo", {},
                        [&](HttpRequestInput&, HttpRequestOutput& o) { stayed = o.result; });
  EXPECT_EQ(leaving->active(), 1u);
  EXPECT_EQ(staying.active(), 1u);
  EXPECT_EQ(loop.running(), 2u);
  leaving.reset();
  EXPECT_EQ(loop.running(), 1u);
  ASSERT_TRUE(run_loop_until([&] { return stayed.has_value(); }));
  EXPECT_EQ(*stayed, "echo GET ");
  EXPECT_EQ(loop.running(), 0u);
  EXPECT_FALSE(left_answered);
}

TEST_F(HttpRequestTest, MethodsByNumber) {
  struct Case {
    int method;
    std::string body, seen_method, result;
  };
  const Case kCases[] = {
      {0, "", "GET", "echo GET "}, {1, "a=1&b=2", "POST", "echo POST a=1&b=2"},
      {2, "", "HEAD", ""},         {3, "data", "PUT", "echo PUT data"},
      {7, "", "GET", "echo GET "}, {-1, "", "GET", "echo GET "},
  };
  for (const auto& c : kCases) {
    HttpRequestInput in;
    in.method = c.method;
    in.body = c.body;
    EXPECT_EQ(get("/echo", in), c.result) << c.method;
    EXPECT_EQ(web.seen().back().method, c.seen_method) << c.method;
    EXPECT_EQ(out.status_text, "200 OK");
  }
}

TEST_F(HttpRequestTest, SchemeAndHostOnlyRequestsTheRoot) {
  EXPECT_EQ(get(""), "root");
  EXPECT_EQ(web.seen().back().target, "/");
}

TEST_F(HttpRequestTest, ExtraHeadersCookiesAndReplacedDuplicates) {
  HttpRequestInput in;
  in.extra_headers = "user-agent: Mine\r\ncontent-type: text/plain\r\nX-Extra: 1";
  in.cookies = "k=v; s=t";
  get("/echo", in);
  const auto r = web.seen().back();
  EXPECT_EQ(r.header("User-Agent"), "Mine");
  EXPECT_EQ(r.count("User-Agent"), 1u);
  EXPECT_EQ(r.header("Content-Type"),
            "application/x-www-form-urlencoded");  // the later line replaced it
  EXPECT_EQ(r.count("Content-Type"), 1u);
  EXPECT_EQ(r.header("X-Extra"), "1");
  EXPECT_EQ(r.header("Cookie"), "k=v; s=t");
}

TEST_F(HttpRequestTest, ReturnedCookiesAndTheirMerge) {
  HttpRequestInput in;
  in.cookies = "a=0; c=3";
  get("/cookies", in);
  EXPECT_EQ(out.cookies, "a=1; b=2");
  EXPECT_EQ(last_in.cookies, "a=0; c=3");  // no merge asked
  in.merge_cookies = true;
  get("/cookies", in);
  EXPECT_EQ(last_in.cookies, "a=1; b=2; c=3");
}

TEST_F(HttpRequestTest, HttpErrorStatusIsNoFailure) {
  EXPECT_EQ(get("/missing"), "no page here");
  EXPECT_EQ(out.status_text, "404 Not Found");
}

TEST_F(HttpRequestTest, RedirectsFollowedOrReported) {
  EXPECT_EQ(get("/redirect"), "arrived");
  EXPECT_EQ(out.status_text, "200 OK");
  EXPECT_EQ(web.targets(), (std::vector<std::string>{"/redirect", "/final"}));
  HttpRequestInput in;
  in.no_redirect = true;
  EXPECT_EQ(get("/redirect", in), "");
  EXPECT_EQ(out.status_text, "302 Found");
  EXPECT_EQ(out.location, "/final");
  EXPECT_EQ(web.targets().size(), 3u);
}

// The first IPv4 address of this machine off loopback, "" when it has none.
std::string address_off_loopback() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (const ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// A loopback page redirected to plain http off loopback is not followed, by a request
// or a download; the same address asked for directly, or a loopback hop, is read.
TEST_F(HttpRequestTest, RedirectFromLoopbackNeverReachesPlainHttpElsewhere) {
  const std::string own = address_off_loopback();
  if (own.empty()) GTEST_SKIP() << "this machine has no address off loopback";
  LocalHttpServer elsewhere(own);
  elsewhere.server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("read in the clear", "text/plain");
  });
  const std::string away = elsewhere.base() + "/page";
  web.server.Get("/away", [away](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(away);
  });
  EXPECT_EQ(get("/away"), "");
  CurlHttpRequest request;
  test::TempRunDir dir;
  EXPECT_FALSE(save(request, web.base() + "/away", dir.data() / "page").ok);
  EXPECT_TRUE(elsewhere.targets().empty());

  HttpRequestInput in;
  EXPECT_EQ(fetch(request, away, in, out), "read in the clear");
  EXPECT_EQ(get("/redirect"), "arrived");
}

TEST_F(HttpRequestTest, DeclaredCharacterSetWithinTheFirst1024Bytes) {
  struct Case {
    std::string path;
    Gbk result;
  };
  const Case kCases[] = {
      {"/utf8", "<html><meta charset=\"utf-8\">天气晴</html>"},
      {"/gbk", "<meta content=\"text/html; charset=gbk\">天气晴"},
      {"/big5", "<meta http-equiv=x charset=big5>天"},
      {"/late", std::string(1100, ' ') + u8s(u8"<meta charset=utf-8>晴")},  // as received
  };
  for (const auto& c : kCases) EXPECT_EQ(get(c.path), c.result) << c.path;
}

TEST_F(HttpRequestTest, ServerCredentialsOnlyWithUserAndPassword) {
  HttpRequestInput in;
  in.server_user = "user";
  in.server_password = "pass";
  get("/echo", in);
  EXPECT_EQ(web.seen().back().header("Authorization"), "Basic dXNlcjpwYXNz");
  in.server_password.clear();
  get("/echo", in);
  EXPECT_EQ(web.seen().back().count("Authorization"), 0u);
}

TEST_F(HttpRequestTest, ProxyGetsTheWholeAddressAndItsCredentials) {
  RawServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
  CurlHttpRequest request;
  HttpRequestInput in;
  in.proxy = "127.0.0.1:" + std::to_string(proxy.port);
  in.proxy_user = "pu";
  in.proxy_password = "pp";
  EXPECT_EQ(fetch(request, "http://update.invalid/page?x=1", in, out), "proxied");
  const std::string seen = proxy.request();
  EXPECT_EQ(seen.substr(0, seen.find("\r\n")), "GET http://update.invalid/page?x=1 HTTP/1.1");
  EXPECT_NE(seen.find("Proxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
}

TEST_F(HttpRequestTest, NumberedErrorTexts) {
  RawServer silent(std::nullopt);  // takes the connection, never answers
  struct Case {
    std::string url;
    Gbk extra;
    const char* status;
  };
  const Case kCases[] = {
      {"not a url", "", kHttpError701},
      {"ftp://127.0.0.1/x", "", kHttpError701},
      {"http://", "", kHttpError701},
      {"https://:443/x", "", kHttpError701},
      {web.base() + "/echo", "no colon here", kHttpError710},
      {web.base() + "/echo", "Bad Name: x", kHttpError710},
      {"http://127.0.0.1:" + std::to_string(silent.port) + "/", "", kHttpError712},
  };
  for (const auto& c : kCases) {
    CurlHttpRequest request;
    HttpRequestInput in;
    in.extra_headers = c.extra;
    in.timeout_s = 1;
    EXPECT_EQ(fetch(request, c.url, in, out), "") << c.url;
    EXPECT_EQ(out.status_text, c.status) << c.url;
    EXPECT_EQ(out.headers, "");
  }
}

TEST_F(HttpRequestTest, RefusedConnectionIsASendFailure) {
  int port;
  {
    RawServer gone(std::nullopt);
    port = gone.port;
  }  // closed again: nothing listens
  CurlHttpRequest request;
  HttpRequestInput in;
  in.timeout_s = 1;
  EXPECT_EQ(fetch(request, "http://127.0.0.1:" + std::to_string(port) + "/", in, out), "");
  EXPECT_EQ(out.status_text, kHttpError711);
}

TEST_F(HttpRequestTest, BrokenBodyKeepsTheStatusLineAndWhatArrived) {
  // A 200 with fewer body bytes than announced: the read fails, but the headers were
  // read, so the status text is the status line's.
  HttpRequestInput in;
  in.timeout_s = 2;
  EXPECT_EQ(get("/short", in), "0123456789");
  EXPECT_EQ(out.status_text, "200 OK");
  EXPECT_EQ(out.headers.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(HttpRequestTest, DownloadSavesOnlyWholeSuccessfulAnswers) {
  test::TempRunDir dir;
  const auto file = dir.data() / "Upload.zip";
  CurlHttpRequest request;
  ASSERT_TRUE(save(request, web.base() + "/file", file).ok);
  EXPECT_EQ(std::filesystem::file_size(file), 300000u);

  std::ofstream(file, std::ios::binary | std::ios::trunc) << "old";
  struct Case {
    std::string url;
    Gbk reason;
  };
  const Case kCases[] = {
      {web.base() + "/missing", "HTTP 404"},
      {web.base() + "/short", "接收中断"},
      {"nonsense", "地址无效"},
  };
  for (const auto& c : kCases) {
    const DownloadResult r = save(request, c.url, file);
    EXPECT_FALSE(r.ok) << c.url;
    EXPECT_EQ(r.reason, c.reason) << c.url;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "old");  // a failed download leaves the file as it was
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.data())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // and no partial file
  EXPECT_FALSE(save(request, web.base() + "/file", dir.data() / "no" / "x.zip").ok);
}

TEST_F(HttpRequestTest, TricklingDownloadEndsBelowTheMinimumRateWhileTheLoopRuns) {
  // 64 bytes every 100 ms: 640 bytes per second, below 1024.
  test::TricklingServer slow(1 << 20, 64, std::chrono::milliseconds(100));
  test::TempRunDir dir;
  const auto file = dir.data() / "Upload.zip";
  CurlHttpRequest request;
  std::optional<DownloadResult> result;
  request.start_download(slow.url(), file, [&](const DownloadResult& r) { result = r; },
                         {1024, 1, 60});
  // The loop serves other events meanwhile: a timer fires while the download runs.
  bool timer_fired_during_download = false;
  QTimer::singleShot(300,
                     [&] { timer_fired_during_download = !result.has_value() && slow.sent > 0; });
  ASSERT_TRUE(run_loop_until([&] { return result.has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(timer_fired_during_download);
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->reason, "低于最低速率1024字节/秒达1秒");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.data()),
                          std::filesystem::directory_iterator()),
            0);
}

TEST_F(HttpRequestTest, TransfersEndAtTheTotalBound) {
  // Fast enough for the minimum rate, but longer than the total bound of 1 s.
  test::TricklingServer steady(1 << 20, 4096, std::chrono::milliseconds(100));
  test::TempRunDir dir;
  CurlHttpRequest request;
  const DownloadResult r = save(request, steady.url(), dir.data() / "Upload.zip", {1024, 30, 1});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "超过总时限1秒");
  // The configurable request too: its own time-out per phase and the bounds.
  HttpRequestInput in;
  fetch(request, steady.url("/page"), in, out, {1024, 30, 1});
  EXPECT_EQ(out.status_text, "200 OK");  // the headers were read
  EXPECT_LT(out.raw_body.size(), 1u << 20);
}

TEST_F(HttpRequestTest, EndingTheRequestObjectEndsItsTransfersWithoutAnswers) {
  test::TricklingServer slow(1 << 20, 64, std::chrono::milliseconds(100));
  test::TempRunDir dir;
  bool answered = false;
  {
    CurlHttpRequest request;
    request.start_download(slow.url(), dir.data() / "Upload.zip",
                           [&](const DownloadResult&) { answered = true; });
    request.start_request(slow.url("/page"), {},
                          [&](HttpRequestInput&, HttpRequestOutput&) { answered = true; });
    ASSERT_TRUE(run_loop_until([&] { return slow.sent > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(request.active(), 2u);
  }
  run_loop_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(answered);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.data()),
                          std::filesystem::directory_iterator()),
            0);
}

}  // namespace
}  // namespace hs
