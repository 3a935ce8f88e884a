// The console's API over a real loopback socket, without a browser: sessions, the CSRF
// token, the login limit (on an injected clock), bad input refused with a reason and
// the files unchanged, changes written through the settings code and logged, secrets
// never shown, the live log stream and the static files.
#include "console/console_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QtTest/QTest>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/codepage.h"
#include "console/console_password.h"
#include "fakes.h"
#include "frame/config.h"

namespace hs::test {
namespace {

using Json = nlohmann::json;
constexpr int kBoundMs = 5000;

// The literals here are GBK bytes; the browser's side speaks UTF-8.
std::string U(std::string_view gbk) { return gbk_to_utf8(gbk); }

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
};

// One connection to the console; each exchange waits, with a bound, for a whole answer.
class Client {
 public:
  explicit Client(uint16_t port) {
    socket_.connectToHost("127.0.0.1", port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; },
                                kBoundMs));
  }
  Answer raw(const std::string& bytes) {
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    std::string got;
    Answer a;
    auto complete = [&] {
      got += socket_.readAll().toStdString();
      size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      a.head = got.substr(0, end);
      a.status = std::stoi(got.substr(9, 3));
      size_t p = a.head.find("Content-Length: ");
      size_t length = p == std::string::npos ? 0 : std::stoul(a.head.substr(p + 16));
      if (got.size() < end + 4 + length) return false;
      a.body = got.substr(end + 4, length);
      return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(complete, kBoundMs)) << "no answer to " << bytes.substr(0, 80);
    return a;
  }
  Answer request(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& extra = "") {
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra;
    if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
    if (method == "POST") {
      r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n";
      if (!csrf.empty()) r += "X-CSRF-Token: " + csrf + "\r\n";
    }
    return raw(r + "\r\n" + body);
  }
  // Logs in; whether it was accepted.
  bool login(const std::string& password) {
    Answer a = request("POST", "/api/login", Json{{"password", password}}.dump());
    if (a.status != 200) return false;
    size_t p = a.head.find("Set-Cookie: ");
    std::string line = a.head.substr(p + 12, a.head.find("\r\n", p) - p - 12);
    cookie = line.substr(0, line.find(';'));
    set_cookie = line;
    csrf = a.json()["csrf"];
    return true;
  }
  bool closed() {
    return QTest::qWaitFor([&] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                           kBoundMs);
  }
  QTcpSocket& socket() { return socket_; }

  std::string cookie, set_cookie, csrf;
  std::string host = "127.0.0.1";

 private:
  QTcpSocket socket_;
};

class ConsoleApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tc.dir.path() / "web" / "vendor");
    std::ofstream(tc.dir.path() / "web" / "index.html") << "<!doctype html>";
    std::ofstream(tc.dir.path() / "web" / "app.js") << "export {};";
    std::ofstream(tc.dir.path() / "web" / "vendor" / "lib.js") << "export {};";
    std::ofstream(tc.dir.path() / "secret.txt") << "outside";
    ASSERT_TRUE(set_console_password(tc.ctx, "right pass"));
    tc.set("/幻枢/config.ini", "基本配置", "回复方式", "卡片回复");
    tc.set("/幻枢/菜单.ini", "帮助", "返回", "a\\nb");
    api = std::make_unique<ConsoleApi>(tc.ctx, tc.dir.path() / "web", [this] { return now; });
    ASSERT_TRUE(api->listen(QHostAddress::LocalHost, 0));
    tc.view.calls.clear();
  }
  std::string file(const char* relative) {
    std::string bytes;
    tc.files.read(data_path(tc.ctx, relative), bytes);
    return bytes;
  }
  std::vector<std::string> console_rows() {
    std::vector<std::string> out;
    for (const Call& c : tc.view.of("log"))
      if (c.args[2] == "控制台") out.push_back(c.args[3]);
    return out;
  }

  TestContext tc;
  int64_t now = 1000;
  std::unique_ptr<ConsoleApi> api;
};

TEST_F(ConsoleApiTest, OnlyTheLoginPageAndItsFilesAnswerWithoutASession) {
  Client c(api->port());
  EXPECT_EQ(c.request("GET", "/").status, 200);
  EXPECT_EQ(c.request("GET", "/app.js").status, 200);
  for (const char* path : {"/api/status", "/api/settings", "/api/grants", "/api/menus",
                           "/api/memes", "/api/events", "/api/session", "/api/nothing"}) {
    Answer a = c.request("GET", path);
    EXPECT_EQ(a.status, 401) << path;
    EXPECT_EQ(a.json()["error"], U("请先登录")) << path;
  }
  EXPECT_EQ(c.request("POST", "/api/settings", "{}").status, 401);
  EXPECT_FALSE(c.login("wrong"));
  ASSERT_TRUE(c.login("right pass"));
  EXPECT_NE(c.set_cookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(c.set_cookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(c.request("GET", "/api/status").status, 200);
  EXPECT_EQ(console_rows(), (std::vector<std::string>{"登录失败：口令错误", "登录成功"}));
  // Logged out, the cookie opens nothing.
  EXPECT_EQ(c.request("POST", "/api/logout", "{}").status, 200);
  EXPECT_EQ(c.request("GET", "/api/status").status, 401);
}

TEST_F(ConsoleApiTest, LoginsArePausedAfterFiveFailuresInARow) {
  Client c(api->port());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(c.login("wrong"));
  Answer paused = c.request("POST", "/api/login", R"({"password":"right pass"})");
  EXPECT_EQ(paused.status, 429);
  EXPECT_NE(paused.head.find("Retry-After: 30"), std::string::npos);
  now += 29999;
  EXPECT_FALSE(c.login("right pass"));
  now += 1;
  EXPECT_TRUE(c.login("right pass"));
}

TEST_F(ConsoleApiTest, BadInputIsRefusedWithAReasonAndChangesNoFile) {
  Client c(api->port());
  ASSERT_TRUE(c.login("right pass"));
  tc.view.calls.clear();
  const std::string config = file(kConfigIni), menus = file(kMenuIni), grants = file(kGrantsIni);
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string reason;  // a part of the answer's reason
  };
  const Case kCases[] = {
      {"/api/settings", "{", 400, "not JSON"},
      {"/api/settings", "[]", 400, "JSON object"},
      {"/api/settings", R"({"changes":{}})", 400, "wrong type"},
      {"/api/settings", R"({"changes":[],"more":1})", 400, "unknown member \"more\""},
      {"/api/settings", R"({"changes":[{"section":"基本配置","key":"回复方式","value":5}]})", 400,
       "wrong type"},
      {"/api/settings", R"({"changes":[{"section":"基本配置","key":"没有这项","value":"x"}]})", 400,
       "unknown setting 基本配置/没有这项"},
      {"/api/settings", R"({"changes":[{"section":"<群号>","key":"白名单","value":"x"}]})", 400,
       "unknown setting"},
      {"/api/settings", R"({"changes":[{"section":"基本配置","key":"回复方式","value":"随便"}]})",
       400, "not one of the values"},
      {"/api/settings", R"({"changes":[{"section":"服务","key":"端口","value":"70000"}]})", 400,
       "1 to 65535"},
      {"/api/settings", R"({"changes":[{"section":"基本配置","key":"机器人QQ","value":"12a"}]})",
       400, "decimal digits"},
      {"/api/settings", R"({"changes":[{"section":"基本配置","key":"卡片尾巴","value":"a\nb"}]})",
       400, "line break"},
      // The first change is good, the second is not: nothing is written.
      {"/api/settings",
       R"({"changes":[{"section":"基本配置","key":"卡片尾巴","value":"ok"},)"
       R"({"section":"服务","key":"控制台地址","value":"0.0.0.0x"}]})",
       400, "IP address"},
      {"/api/grants", R"({"group":"12a","action":"grant","days":3})", 400, "group number"},
      {"/api/grants", R"({"group":"20002","action":"grant","days":0})", 400, "days must be"},
      {"/api/grants", R"({"group":"20002","action":"grant","days":"3"})", 400, "wrong type"},
      {"/api/grants", R"({"group":"20002","action":"grant","days":1e30})", 400, "wrong type"},
      {"/api/grants", R"({"group":"20002","action":"explode"})", 400, "unknown action"},
      {"/api/menus", R"({"command":"a]b","reply":"x"})", 400, "the command must be"},
      {"/api/menus", R"({"command":"","reply":"x"})", 400, "the command must be"},
      {"/api/memes", R"({"image":"not a code"})", 400, "image code"},
      {"/api/memes", R"({"number":"../1","image":"{A}.jpg"})", 400, "decimal digits"},
  };
  for (const Case& k : kCases) {
    Answer a = c.request("POST", k.path, U(k.body));
    EXPECT_EQ(a.status, k.status) << k.body;
    EXPECT_NE(a.json().value("error", "").find(U(k.reason)), std::string::npos)
        << k.body << " -> " << a.body;
  }
  Answer emoji = c.request("POST", "/api/settings",
                           U(R"({"changes":[{"section":"基本配置","key":"卡片尾巴","value":")") +
                               "\xF0\x9F\x98\x80\"}]}");
  EXPECT_EQ(emoji.status, 400);
  EXPECT_NE(emoji.body.find("GBK cannot hold"), std::string::npos) << emoji.body;
  Answer not_utf8 = c.request("POST", "/api/settings", "{\"changes\":[{\"section\":\"\xB0\"}]}");
  EXPECT_EQ(not_utf8.status, 400);
  // A change without the token, or not as JSON.
  std::string csrf = std::exchange(c.csrf, "");
  Answer no_token = c.request("POST", "/api/settings", R"({"changes":[]})");
  EXPECT_EQ(no_token.status, 403);
  c.csrf = csrf;
  Answer form = c.raw("POST /api/settings HTTP/1.1\r\nHost: localhost\r\nCookie: " + c.cookie +
                      "\r\nX-CSRF-Token: " + csrf +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                      "1\r\n\r\nx");
  EXPECT_EQ(form.status, 415);
  EXPECT_EQ(file(kConfigIni), config);
  EXPECT_EQ(file(kMenuIni), menus);
  EXPECT_EQ(file(kGrantsIni), grants);
  EXPECT_TRUE(console_rows().empty());

  // Bodies and headers beyond their bounds end the connection after the answer.
  Answer big = c.request("POST", "/api/settings", std::string(64 * 1024 + 1, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_TRUE(c.closed());
  Client d(api->port());
  Answer head = d.raw("GET / HTTP/1.1\r\nX-Long: " + std::string(17 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(head.status, 431);
  EXPECT_TRUE(d.closed());
  EXPECT_EQ(file(kConfigIni), config);
}

TEST_F(ConsoleApiTest, ChangesGoThroughTheSettingsCodeAndAreLoggedWithoutSecrets) {
  tc.set("/幻枢/config.ini", "服务", "密钥", "ABCDEFGHIJKLMNOP");
  Client c(api->port());
  ASSERT_TRUE(c.login("right pass"));
  Answer got = c.request("GET", "/api/settings");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body.find("ABCDEFGHIJKLMNOP"), std::string::npos);
  EXPECT_EQ(got.body.find("scrypt$"), std::string::npos);
  for (const Json& f : got.json()) {
    if (f["key"] == U("密钥")) {
      EXPECT_EQ(f, (Json{{"section", U("服务")},
                         {"key", U("密钥")},
                         {"form", "secret"},
                         {"set", true},
                         {"default", f["default"]},
                         {"allowed", f["allowed"]},
                         {"help", f["help"]}}));
    }
    if (f["key"] == U("回复方式")) {
      EXPECT_EQ(f["value"], U("卡片回复"));
    }
  }

  Answer saved =
      c.request("POST", "/api/settings",
                U(R"({"changes":[{"section":"基本配置","key":"回复方式","value":"文本回复"},)"
                  R"({"section":"授权配置","key":"机器人进群提示","value":"第一行\r\n第二行"},)"
                  R"({"section":"服务","key":"密钥","value":"QRSTUVWXYZ123456"},)"
                  R"({"section":"服务","key":"控制台口令","value":"new pass"}]})"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(setting(tc.ctx, "基本配置", "回复方式"), "文本回复");
  EXPECT_EQ(setting(tc.ctx, "授权配置", "机器人进群提示"), "第一行\\n第二行");
  EXPECT_EQ(setting(tc.ctx, "服务", "密钥"), "QRSTUVWXYZ123456");
  EXPECT_TRUE(console_password_matches("new pass", setting(tc.ctx, "服务", "控制台口令")));
  EXPECT_NE(file(kConfigIni).find("\r\n回复方式=文本回复\r\n"), std::string::npos);
  EXPECT_EQ(console_rows(), (std::vector<std::string>{
                                "登录成功",
                                "设置已修改：基本配置/回复方式=文本回复",
                                "设置已修改：授权配置/机器人进群提示=第一行\\n第二行",
                                "设置已修改：服务/密钥（保密，不显示）",
                                "设置已修改：服务/控制台口令（保密，不显示）",
                            }));

  EXPECT_EQ(tc.view.of("load_settings").size(), 1u);  // an open window shows the new values
  // A new password ends the sessions: the browser logs in again, with it.
  EXPECT_EQ(c.request("GET", "/api/status").status, 401);
  EXPECT_FALSE(c.login("right pass"));
  ASSERT_TRUE(c.login("new pass"));

  // A disk that refuses the write answers as a failure.
  tc.files.fail_all(FakeFiles::Step::kRename);
  Answer failed =
      c.request("POST", "/api/settings",
                U(R"({"changes":[{"section":"基本配置","key":"卡片尾巴","value":"x"}]})"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.json()["error"].get<std::string>().find(gbk_to_utf8(kSaveFailed)),
            std::string::npos);
}

TEST_F(ConsoleApiTest, GrantsMenusAndMemesAreEditedThroughTheSharedStores) {
  Client c(api->port());
  ASSERT_TRUE(c.login("right pass"));
  ASSERT_EQ(
      c.request("POST", "/api/grants", R"({"group":"20003","action":"grant","days":30})").status,
      200);
  EXPECT_EQ(read_ini(tc.ctx, kGrantsIni, "20003", "授权到期"), "2018年4月4日14时7分9秒");
  ASSERT_EQ(c.request("POST", "/api/grants", R"({"group":"20003","action":"off"})").status, 200);
  EXPECT_EQ(
      c.request("GET", "/api/grants").json(),
      (Json::parse(U(R"([{"group":"20003","switch":"关","expiry":"2018年4月4日14时7分9秒"}])"))));
  // Leaving the group shows no message box that no one might be there to close.
  tc.host.calls.clear();
  ASSERT_EQ(c.request("POST", "/api/grants", R"({"group":"20003","action":"quit"})").status, 200);
  EXPECT_EQ(tc.host.calls, (std::vector<Call>{{"Api_QuitGroup", {"", "20003"}}}));
  EXPECT_FALSE(ini_has_section_named(tc.ctx, kGrantsIni, "20003"));
  EXPECT_TRUE(tc.view.of("info_box").empty());

  ASSERT_EQ(
      c.request("POST", "/api/menus", U(R"({"command":"新菜单","reply":"x\ny","previous":"帮助"})"))
          .status,
      200);
  EXPECT_EQ(c.request("GET", "/api/menus").json(),
            Json::parse(U(R"([{"command":"新菜单","reply":"x\ny"}])")));
  EXPECT_EQ(read_ini(tc.ctx, kMenuIni, "新菜单", "返回"), "x\\ny");

  // Numbers of removed images are not given out again.
  for (const char* img : {"{A}.jpg", "{B}.jpg", "{C}.jpg"})
    ASSERT_EQ(c.request("POST", "/api/memes", Json{{"image", img}}.dump()).status, 200);
  ASSERT_EQ(c.request("POST", "/api/memes", R"({"number":"2","remove":true})").status, 200);
  EXPECT_EQ(c.request("POST", "/api/memes", R"({"image":"{D}.jpg"})").json()["number"], "4");
  EXPECT_EQ(c.request("GET", "/api/memes").json()["images"],
            Json::parse(R"([{"number":"1","image":"{A}.jpg"},{"number":"3","image":"{C}.jpg"},)"
                        R"({"number":"4","image":"{D}.jpg"}])"));
  EXPECT_EQ(console_rows(),
            (std::vector<std::string>{
                "登录成功", "授权 20003 30天，到期时间：2018年4月4日14时7分9秒", "关闭机器人 20003",
                "退出该群 20003", "保存菜单 新菜单", "删除菜单 帮助", "保存斗图 1", "保存斗图 2",
                "保存斗图 3", "删除斗图 2", "保存斗图 4"}));
}

TEST_F(ConsoleApiTest, TheLogStreamSendsTheKeptRowsThenEachNewOne) {
  api->add_log_row("9:5:7", "提示", "本机", "before");
  Client c(api->port());
  ASSERT_TRUE(c.login("right pass"));
  c.socket().write(
      ("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + c.cookie + "\r\n\r\n").c_str());
  std::string got;
  auto has = [&](const std::string& text) {
    return QTest::qWaitFor(
        [&] {
          got += c.socket().readAll().toStdString();
          return got.find(text) != std::string::npos;
        },
        kBoundMs);
  };
  EXPECT_TRUE(has("text/event-stream"));
  EXPECT_TRUE(has(U(R"(data: {"cells":["9:5:7","提示","本机","before"],"id":1})")));
  api->add_log_row("9:5:8", "输出", "20002", "签到");
  EXPECT_TRUE(has(U(R"(data: {"cells":["9:5:8","输出","20002","签到"],"id":2})")));
  // Logging out (on another connection) ends the stream.
  Client other(api->port());
  other.cookie = c.cookie;
  other.csrf = c.csrf;
  EXPECT_EQ(other.request("POST", "/api/logout", "{}").status, 200);
  EXPECT_TRUE(c.closed());
  EXPECT_EQ(api->server().stream_count(), 0u);
}

TEST_F(ConsoleApiTest, StatusCountsEventsAndAnswersOfTheLastMinute) {
  Client c(api->port());
  ASSERT_TRUE(c.login("right pass"));
  for (int i = 0; i < 3; ++i) api->note_event();
  now += 30000;
  api->note_event();
  api->note_answer();
  Json status = c.request("GET", "/api/status").json();
  EXPECT_EQ(status["events_per_minute"], 4);
  EXPECT_EQ(status["answers_per_minute"], 1);
  now += 30000;  // the first three are a minute old
  status = c.request("GET", "/api/status").json();
  EXPECT_EQ(status["events_per_minute"], 1);
  EXPECT_EQ(status["uptime_s"], 60);
}

// The host's mode and OneBot connection come from the state file the OneBot mode keeps,
// when this process wrote it; a file another process left says nothing.
TEST_F(ConsoleApiTest, StatusShowsTheHostsOneBotConnectionFromItsStateFile) {
  Client c(api->port());
  ASSERT_TRUE(c.login("right pass"));
  EXPECT_EQ(c.request("GET", "/api/status").json()["host"], Json({{"mode", "other"}}));
  const auto file = data_path(tc.ctx, "/幻枢/Runtime/status-host");
  const std::string own = "pid=" + std::to_string(::getpid());
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(tc.files.replace(file, own + "\nonebot=connected\naccount=10000\n").ok());
  EXPECT_EQ(c.request("GET", "/api/status").json()["host"],
            Json({{"mode", "onebot"}, {"onebot_connected", true}, {"account", "10000"}}));
  ASSERT_TRUE(tc.files.replace(file, "pid=1\nonebot=connected\naccount=10000\n").ok());
  EXPECT_EQ(c.request("GET", "/api/status").json()["host"], Json({{"mode", "other"}}));
}

TEST_F(ConsoleApiTest, StaticFilesHaveTheirTypesAndCachingAndNothingOutsideIsServed) {
  Client c(api->port());
  Answer js = c.request("GET", "/app.js");
  EXPECT_NE(js.head.find("Content-Type: text/javascript; charset=utf-8"), std::string::npos);
  EXPECT_NE(js.head.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_NE(js.head.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
  size_t p = js.head.find("ETag: ");
  std::string etag = js.head.substr(p + 6, js.head.find("\r\n", p) - p - 6);
  EXPECT_EQ(c.request("GET", "/app.js", "", "If-None-Match: " + etag + "\r\n").status, 304);
  Answer lib = c.request("GET", "/vendor/lib.js");
  EXPECT_NE(lib.head.find("Cache-Control: public, max-age=86400"), std::string::npos);
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/.hidden", "/vendor/../../x.js",
                           "/missing.js", "/index.exe"})
    EXPECT_EQ(c.request("GET", path).status, 404) << path;
  EXPECT_EQ(c.request("DELETE", "/").status, 405);
  tc.files.fail_read(tc.dir.path() / "web" / "app.js");  // a disk fault: no half page
  Answer broken = c.request("GET", "/app.js");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body.find("export"), std::string::npos);
}

// A page whose site name was pointed at this machine is not served; the names a browser
// uses on this machine or through a tunnel are.
TEST_F(ConsoleApiTest, OnlyAddressesAndLocalhostAreServedAsTheHost) {
  Client c(api->port());
  struct Case {
    const char* host;
    int status;
  };
  const Case kCases[] = {{"127.0.0.1:8080", 200},
                         {"localhost:8080", 200},
                         {"localhost", 200},
                         {"[::1]:8080", 200},
                         {"10.0.0.5", 200},
                         {"evil.example:8080", 421},
                         {"127.0.0.1.evil.example", 421},
                         {"", 421},
                         {"[::1", 421}};
  for (const Case& k : kCases) {
    c.host = k.host;
    EXPECT_EQ(c.request("GET", "/").status, k.status) << k.host;
  }
}

}  // namespace
}  // namespace hs::test

namespace hs::test {
namespace {

// The console starts only when its port is set, on loopback unless told otherwise, and
// elsewhere only with a password; each outcome is a log row.
TEST(StartConsole, FollowsThePortTheAddressAndThePassword) {
  struct Case {
    const char* port;
    const char* address;
    bool password;
    bool starts;
    const char* row;  // the start of the log row, "" for none
  };
  const Case kCases[] = {
      {"", "", true, false, ""},
      {"0", "", false, true, "控制台地址 http://127.0.0.1:"},
      {"0", "::1", true, true, "控制台地址 http://[::1]:"},
      {"x1", "", true, false, "控制台未启动：服务/控制台端口不是端口号 x1"},
      {"70000", "", true, false, "控制台未启动：服务/控制台端口不是端口号 70000"},
      {"0", "here", true, false, "控制台未启动：服务/控制台地址不是IP地址 here"},
      {"0", "0.0.0.0", false, false, "控制台未启动：在 0.0.0.0 上监听需先设置服务/控制台口令"},
      {"0", "0.0.0.0", true, true, "控制台地址 http://0.0.0.0:"},
  };
  for (const Case& k : kCases) {
    TestContext tc;
    tc.set(kConfigIni, "服务", "控制台端口", k.port);
    tc.set(kConfigIni, "服务", "控制台地址", k.address);
    if (k.password) {
      ASSERT_TRUE(set_console_password(tc.ctx, "pw"));
    }
    start_console(tc.ctx);
    EXPECT_EQ(console_port() != 0, k.starts) << k.port << " " << k.address;
    const auto rows = tc.view.of("log");
    if (*k.row) {
      ASSERT_EQ(rows.size(), 1u) << k.port << " " << k.address;
      EXPECT_TRUE(rows[0].args[3].starts_with(k.row)) << rows[0].args[3];
      // Without a password the address row says that no one can log in yet.
      EXPECT_EQ(rows[0].args[3].ends_with("（尚未设置服务/控制台口令，无法登录）"),
                k.starts && !k.password);
    } else {
      EXPECT_TRUE(rows.empty());
    }
    stop_console(tc.ctx);
    EXPECT_EQ(console_port(), 0);
  }
}

}  // namespace
}  // namespace hs::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
