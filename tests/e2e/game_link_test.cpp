// The plug-in, its window's link and the reference game service end to end: the
// window connects at `set`, a group command passes the gate and comes back as the
// service's "send" answer, broadcasts reach the switched-on groups only, the service
// going away and coming back, a flood of inbound messages, and the game's own rules.
#include <gtest/gtest.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "fakes.h"
#include "game_service_process.h"
#include "loopback.h"
#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

bool is_send_msg(const Json& line) { return line.contains("api") && line["api"] == "Api_SendMsg"; }

struct GameLink : ::testing::Test {
  TempRunDir scratch;  // the database and the files beside it, removed at the end
  fs::path db = scratch.path() / "game.db";
  std::vector<std::string> service_args;
  std::unique_ptr<GameServiceProcess> service;
  ScriptHost host;

  void SetUp() override {
    service = std::make_unique<GameServiceProcess>(db, 0, service_args);
    ASSERT_TRUE(start_linked_to_service(host, service->port()));
  }
  void TearDown() override { service.reset(); }

  std::vector<Json> group_event(const char8_t* message, const char* actor = "12345",
                                const char* group = "777") {
    return host.event(
        {{"type", 2}, {"source", group}, {"actor", actor}, {"message", utf8(message)}});
  }
  // The next message the robot sends, keeping the loop running.
  std::optional<Json> next_send() {
    auto lines = host.run_until_output(is_send_msg);
    if (!lines) return std::nullopt;
    return lines->back();
  }
};

Json send_msg(const char* group, const char* account, const std::string& text) {
  return api_line("Api_SendMsg", Json::array({"10000", 2, 0, group, account, text}));
}

TEST_F(GameLink, SignInGoesToTheServiceAndItsAnswerComesBack) {
  EXPECT_EQ(group_event(u8"签到"), (std::vector<Json>{{{"result", 1}}}));
  auto row = host.wait_for_log([](const LogRow& r) { return r[1] == utf8(u8"输出"); });
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[2], "777");
  EXPECT_EQ((*row)[3], utf8(u8"签到"));
  auto answer = next_send();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer,
            send_msg("777", "12345", utf8(u8"[@12345]签到成功！获得100幻币\\n当前幻币：100")));

  group_event(u8"签到");
  answer = next_send();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["args"][5], utf8(u8"[@12345]今天已经签到过了，明天再来吧！\\n当前幻币：100"));
}

// The host reads the link between lines: the answer comes while it waits on its input,
// with no wait line sent.
TEST_F(GameLink, AnswerArrivesWhileTheHostIsIdleOnItsInput) {
  EXPECT_EQ(group_event(u8"查询"), (std::vector<Json>{{{"result", 1}}}));
  EXPECT_EQ(host.next(), send_msg("777", "12345", utf8(u8"[@12345]幻币：0\\n银行存款：0")));
}

// A burst written at once: every event's result comes first, in order, then every answer
// (the commands left together, the answers are handled once the burst has been taken).
TEST_F(GameLink, BurstWrittenAtOnceGivesItsResultsFirstThenEveryAnswer) {
  constexpr int kBurst = 64;
  std::string burst;
  for (int i = 0; i < kBurst; ++i)
    burst += Json{{"event",
                   {{"type", 2},
                    {"source", "777"},
                    {"actor", std::to_string(20001 + i)},
                    {"message", utf8(u8"查询")}}}}
                 .dump() +
             (i + 1 < kBurst ? "\n" : "");
  host.send_raw(burst);
  for (int i = 0; i < kBurst; ++i) EXPECT_EQ(host.next(), (Json{{"result", 1}})) << i;
  std::set<std::string> answered;
  for (int i = 0; i < kBurst; ++i) {
    auto line = host.next();
    ASSERT_TRUE(line && is_send_msg(*line)) << i;
    const std::string actor = (*line)["args"][4].get<std::string>();
    EXPECT_EQ(*line,
              send_msg("777", actor.c_str(), "[@" + actor + utf8(u8"]幻币：0\\n银行存款：0")));
    answered.insert(actor);
  }
  EXPECT_EQ(answered.size(), size_t{kBurst});
}

TEST_F(GameLink, TransferRefusedLocallyOrAcceptedByTheService) {
  // Malformed: refused by the plug-in itself, nothing reaches the service.
  EXPECT_EQ(group_event(u8"转账54321"),
            (std::vector<Json>{send_msg("777", "12345",
                                        utf8(u8"转账格式错误！请输入正确格式：\\n转账QQ*幻币数量")),
                               {{"result", 1}}}));
  group_event(u8"签到");
  ASSERT_TRUE(next_send());
  group_event(u8"查询", "54321");  // the recipient has played
  ASSERT_TRUE(next_send());
  group_event(u8"转账[@54321]*30");
  auto answer = next_send();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["args"][5], utf8(u8"[@12345]转账成功！已向54321转账30幻币\\n当前幻币：70"));
  // An amount beyond any balance is the service's to refuse; nothing moves.
  group_event(u8"转账54321*99999999999999999999");
  ASSERT_TRUE(next_send());
  group_event(u8"查询");
  answer = next_send();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["args"][5], utf8(u8"[@12345]幻币：70\\n银行存款：0"));
}

// A web command whose service refuses the connection answers as before ("not found")
// and the log says which site failed and why.
TEST_F(GameLink, WebCommandFailingForANetworkReasonWritesTheCause) {
  const std::string site = "http://127.0.0.1:" + std::to_string(test::closed_port());
  host.write_file(
      u8"幻枢/config.ini",
      "[基本配置]\r\n机器人QQ=10000\r\n回复方式=文本回复\r\n[服务]\r\n服务器=127.0.0.1\r\n端口=" +
          std::to_string(service->port()) + "\r\n天气=" + site + "\r\n天气密码=secret\r\n");
  // The lookup runs beside the events: its answer comes from the loop when it has ended.
  group_event(u8"天气北京");
  const auto lines = host.run_until_output([](const Json& l) { return l.contains("api"); });
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->back(), send_msg("777", "12345", utf8(u8"[@12345]暂未查询到该地区的天气")));
  const auto row = host.run_until_log([](const LogRow& r) { return r[2] == utf8(u8"网络"); });
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[1], utf8(u8"提示"));
  EXPECT_EQ((*row)[3].rfind(utf8(u8"网页请求失败：") + site + utf8(u8" 连接被拒绝（"), 0), 0u)
      << (*row)[3];
  EXPECT_EQ((*row)[3].find("secret"), std::string::npos);
}

// A lookup still waiting on a silent service when the host ends, at the end of its input
// or on SIGTERM, ends with it: the host exits 0, and nothing of the lookup is left
// behind (under LeakSanitizer a frame left unfreed fails the exit status).
struct LookupAtExit : GameLink {
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  std::string site = "http://127.0.0.1:" + std::to_string(test::listen_on_loopback(silent, 4));
  ~LookupAtExit() override { ::close(silent); }

  void start_lookup() {
    host.write_file(
        u8"幻枢/config.ini",
        "[基本配置]\r\n机器人QQ=10000\r\n回复方式=文本回复\r\n[服务]\r\n服务器=127.0.0.1\r\n端口=" +
            std::to_string(service->port()) + "\r\n天气=" + site + "\r\n笑话=" + site + "\r\n");
    group_event(u8"天气北京");
    group_event(u8"笑话", "12346");
    host.send({{"wait", 200}});  // the requests go out and wait
  }
};

TEST_F(LookupAtExit, TheEndOfInputEndsIt) {
  start_lookup();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(LookupAtExit, SigtermEndsIt) {
  start_lookup();
  host.send({{"wait", 600000}});
  ::kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(GameLink, GateStopsSwitchedOffGroupsAndAnonymousMembers) {
  EXPECT_EQ(group_event(u8"签到", "12345", "888"), (std::vector<Json>{{{"result", 2}}}));
  EXPECT_EQ(group_event(u8"签到", "80000000"), (std::vector<Json>{{{"result", 2}}}));
}

TEST_F(GameLink, MenuAndMemeBattleThroughTheRealFiles) {
  host.write_file(u8"幻枢/菜单.ini", "[帮助]\r\n返回=菜单第一行\\n第二行\r\n");
  EXPECT_EQ(
      host.event({{"type", 1}, {"source", "777"}, {"actor", "5"}, {"message", utf8(u8"帮助")}}),
      (std::vector<Json>{send_msg("777", "5", utf8(u8"菜单第一行\\n第二行")), {{"result", 2}}}));

  group_event(u8"收集图片", "111");
  group_event(u8"看{6A1B}.jpg", "5");
  group_event(u8"开始斗图", "111");
  host.send({{"host", {{"piclinks", {{"{6A1B}.jpg", "http://p/1"}}}}}});
  auto lines = group_event(u8"{FFFF}.jpg", "5");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], send_msg("777", "5", "{6A1B}.jpg"));
}

// The service pushes its broadcasts to every plug-in that connects.
struct Broadcasts : GameLink {
  Broadcasts() {
    service_args = {"--push", utf8(u8"通知|明天send维护"), "--push",
                    utf8(u8"结婚公告|甲与乙喜结良缘")};
  }
};

TEST_F(Broadcasts, ReachSwitchedOnGroupsOnly) {
  // 777 on, 888 off, 999 never switched (on); one 结婚公告 group a second.
  std::vector<Json> sent;
  while (sent.size() < 4) {
    auto line = next_send();
    ASSERT_TRUE(line) << sent.size();
    sent.push_back(*line);
  }
  // They arrive before any event has set the robot account, so it is still empty.
  auto as_robot = [](const char* group, const char8_t* text) {
    return api_line("Api_SendMsg", Json::array({"", 2, 0, group, "", utf8(text)}));
  };
  EXPECT_EQ(sent, (std::vector<Json>{as_robot("777", u8"明天维护"), as_robot("999", u8"明天维护"),
                                     as_robot("777", u8"甲与乙喜结良缘"),
                                     as_robot("999", u8"甲与乙喜结良缘")}));
}

TEST_F(GameLink, ServiceGoingAwayAndComingBack) {
  const uint16_t port = service->port();
  // Back before the link notices (the host is held still meanwhile, since it reads the
  // link between lines too): the one automatic reconnection finds it.
  ::kill(host.pid(), SIGSTOP);
  service->restart();
  ::kill(host.pid(), SIGCONT);
  ASSERT_TRUE(
      host.run_until_log([](const LogRow& r) { return r[3] == utf8(u8"与服务器连接断开！"); }));
  ASSERT_TRUE(
      host.run_until_log([](const LogRow& r) { return r[3] == utf8(u8"自动与服务器连接成功"); }));
  EXPECT_EQ(service->port(), port);
  group_event(u8"查询");
  auto answer = next_send();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["args"][5], utf8(u8"[@12345]幻币：0\\n银行存款：0"));

  // Gone for good: the automatic reconnection fails and the gate closes.
  service->kill();
  ASSERT_TRUE(host.run_until_log(
      [](const LogRow& r) { return r[3] == utf8(u8"自动与服务器连接失败！请重新连接！"); }));
  EXPECT_EQ(group_event(u8"签到"), (std::vector<Json>{{{"result", 2}}}));
}

// The service sends 10,000 "send" messages back to back as soon as the plug-in connects.
struct Flood : GameLink {
  static constexpr int kMessages = 10000;
  Flood() {
    for (int i = 0; i < kMessages; ++i) {
      service_args.push_back("--push");
      service_args.push_back("send|777|12345|n" + std::to_string(i));
    }
  }
};

TEST_F(Flood, EveryMessageTakesEffectInOrder) {
  // Long turns of the loop take them; every one arrives, in order.
  host.send({{"wait", 2000}});
  int next = 0, idle = 0;
  while (next < kMessages) {
    auto line = host.next(std::chrono::milliseconds(2500));
    if (!line) {
      ASSERT_LT(++idle, 20) << "stuck after " << next;
      host.send({{"wait", 1000}});
      continue;
    }
    if (!is_send_msg(*line)) continue;
    ASSERT_EQ((*line)["args"][5], "n" + std::to_string(next));
    ++next;
  }
}

}  // namespace
}  // namespace hs::test
