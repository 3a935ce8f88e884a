// Several robots on the real game-service. Broadcasts: every robot raises each one (the
// world boss's coming and fall, a notice) and every robot hears each one exactly once:
// three robots on one process (a robot other than the first raising one used to crash
// the service), then three robots on two processes sharing one PostgreSQL database.
// Two robots in one group forwarding a member's message: it is played once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "fakes.h"
#include "game_service_process.h"
#include "link/link_stream.h"
#include "link_client.h"
#include "postgres_server.h"

namespace hs::service {
namespace {

using test::LinkClient;

constexpr int kBound = 10000;

// The shipped rules with a boss that falls at the first blow and comes back at once, so
// each 攻击魔尊 raises both of its broadcasts.
std::string quick_boss_rules(const std::filesystem::path& dir) {
  std::ifstream in(HS_GAME_RULES);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // The file is UTF-8; the literals of this program are GBK.
  const auto set = [&s](const char8_t* from_utf8, const char* to_ascii) {
    const std::string from = reinterpret_cast<const char*>(from_utf8), to = to_ascii;
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  };
  set(u8"respawn_minutes=60", "respawn_minutes=0");
  set(u8"hp=5000\nreward=10000", "hp=5\nreward=10000");
  const auto path = dir / "rules.ini";
  std::ofstream(path) << s;
  return path.string();
}

struct Robot {
  std::unique_ptr<LinkClient> link;
  Gbk member, group;
  std::vector<Gbk> heard;  // broadcasts, in order

  // Greets the service as the plug-in does, and waits for an answer: only a connection
  // whose valid message the service took hears anything.
  Robot(uint16_t port, int n)
      : link(std::make_unique<LinkClient>(port)),
        member(std::to_string(10001 + n)),
        group(std::to_string(20001 + n)) {
    link->send(kLinkHello);
    play("查询");
  }

  // Sends a command and waits for its answer; broadcasts met meanwhile are kept.
  Gbk play(const Gbk& name, const Gbk& argument = "") {
    link->send(name + "|" + member + "|" + group + (argument.empty() ? "" : "|" + argument));
    const Gbk head = "send|" + group + "|" + member + "|";
    while (auto m = link->receive(kBound)) {
      if (m->rfind(head, 0) == 0) return m->substr(head.size());
      heard.push_back(*m);
    }
    return "<none>";
  }
  // Waits until `n` broadcasts have been heard.
  void await(size_t n) {
    while (heard.size() < n) {
      auto m = link->receive(kBound);
      if (!m) return;
      if (m->rfind("send|", 0) != 0) heard.push_back(*m);
    }
  }
};

// Every robot raises the three broadcasts in turn; each robot hears all of them once,
// in order, and nothing else (a closing 查询 shows nothing more was on the way).
void every_robot_raises_every_broadcast(std::vector<Robot>& robots) {
  std::vector<Gbk> raised;
  for (auto& r : robots) {
    EXPECT_NE(r.play("攻击魔尊").find("最后一击"), Gbk::npos) << r.member;
    raised.push_back("魔尊|【世界BOSS】魔尊降临了！血量5\\n各位勇士快发送【攻击魔尊】讨伐它！");
    raised.push_back("魔尊|【世界BOSS】魔尊被击败了！最后一击：" + r.member +
                     "\\n伤害排行：\\n1. " + r.member + "：5点伤害");
    EXPECT_EQ(r.play("发布通知", "来自" + r.member), "[@" + r.member + "]通知发布成功！");
    raised.push_back("通知|来自" + r.member);
    // The next raiser waits until this one's broadcasts reached everybody.
    for (auto& other : robots) other.await(raised.size());
  }
  for (auto& r : robots) {
    EXPECT_NE(r.play("查询").find("幻币"), Gbk::npos);
    EXPECT_EQ(r.heard, raised) << "robot " << r.member;
  }
}

TEST(Broadcasts, ThreeRobotsOnOneProcessEachRaiseEveryBroadcast) {
  hs::test::TempRunDir dir;
  test::GameServiceProcess service(dir.path() / "game.db", 0,
                                   {"--rules", quick_boss_rules(dir.path())});
  std::vector<Robot> robots;
  for (int i = 0; i < 3; ++i) robots.emplace_back(service.port(), i);
  every_robot_raises_every_broadcast(robots);
}

TEST(Broadcasts, CrossTwoProcessesOnOnePostgresDatabase) {
  hs::test::TempRunDir dir;
  const std::string url =
      test::PostgresServer::shared().create_database("outbox" + std::to_string(::getpid()));
  const std::string rules = quick_boss_rules(dir.path());
  test::GameServiceProcess one(url, 0, {"--rules", rules});
  test::GameServiceProcess two(url, 0, {"--rules", rules});
  std::vector<Robot> robots;
  robots.emplace_back(one.port(), 0);
  robots.emplace_back(two.port(), 1);
  robots.emplace_back(one.port(), 2);
  every_robot_raises_every_broadcast(robots);
  // Starting on PostgreSQL leaves no error in the server's log.
  const std::string log = test::PostgresServer::shared().log();
  EXPECT_EQ(log.find("relation \"accounts\""), std::string::npos) << log;
  EXPECT_EQ(log.find("sqlite_master"), std::string::npos) << log;

  // Notices raised at once on both processes: each is kept (none refused as busy) and
  // heard once by every robot.
  const size_t before = robots[0].heard.size();
  for (auto& r : robots) r.link->send("发布通知|" + r.member + "|" + r.group + "|同时" + r.member);
  for (auto& r : robots) {
    const Gbk head = "send|" + r.group + "|" + r.member + "|";
    Gbk answer;
    while (auto m = r.link->receive(kBound)) {
      if (m->rfind(head, 0) == 0) {
        answer = m->substr(head.size());
        break;
      }
      r.heard.push_back(*m);
    }
    EXPECT_EQ(answer, "[@" + r.member + "]通知发布成功！");
  }
  for (auto& r : robots) r.await(before + robots.size());
  for (auto& r : robots) {
    r.play("查询");
    ASSERT_EQ(r.heard.size(), before + robots.size()) << r.member;
    std::map<Gbk, int> seen;
    for (size_t i = before; i < r.heard.size(); ++i) ++seen[r.heard[i]];
    for (const auto& s : robots) EXPECT_EQ(seen["通知|同时" + s.member], 1) << r.member;
  }

  // A member's message forwarded by a robot on each process is played once.
  const Gbk head = "send|29999|10009|[@10009]";
  robots[0].link->send("签到|10009|29999");
  robots[1].link->send("签到|10009|29999");
  robots[0].link->send("查询|10009|29999");
  robots[1].link->send("会员查询|10009|29999");
  int signed_in = 0, again = 0;
  for (int i : {0, 1}) {
    for (bool last = false; !last;) {
      const auto m = robots[i].link->receive(kBound);
      ASSERT_TRUE(m) << "robot " << i;
      if (m->rfind(head, 0) != 0) continue;
      signed_in += m->find("签到成功") != Gbk::npos;
      again += m->find("已经签到过了") != Gbk::npos;
      last = m->find(i == 0 ? "银行存款" : "会员") != Gbk::npos;
    }
  }
  EXPECT_EQ(signed_in, 1);
  EXPECT_EQ(again, 0);
}

TEST(Robots, TwoRobotsInOneGroupPlayAMessageOnce) {
  hs::test::TempRunDir dir;
  test::GameServiceProcess service(dir.path() / "game.db", 0, {"--rules", HS_GAME_RULES});
  LinkClient first(service.port()), second(service.port());
  const Gbk head = "send|20002|10001|[@10001]";
  const auto answer = [&](LinkClient& robot) {
    const auto m = robot.receive(kBound);
    return m && m->rfind(head, 0) == 0 ? m->substr(head.size()) : m.value_or("<none>");
  };
  first.send("充值幻币|10001|20002|10001*1000");
  EXPECT_EQ(answer(first).rfind("充值成功", 0), 0u);
  first.send("查询|10002|20002");
  ASSERT_TRUE(first.receive(kBound));
  // The member's one message, forwarded by both robots.
  first.send("转账|10001|20002|10002*100");
  second.send("转账|10001|20002|10002*100");
  EXPECT_EQ(answer(first), "转账成功！已向10002转账100幻币\\n当前幻币：900");
  // The second robot's next answer is that of its next command: the copy got none.
  second.send("查询|10001|20002");
  EXPECT_EQ(answer(second), "幻币：900\\n银行存款：0");
  // The member sends it again, forwarded by the first robot only: played again.
  first.send("转账|10001|20002|10002*100");
  EXPECT_EQ(answer(first), "转账成功！已向10002转账100幻币\\n当前幻币：800");
}

}  // namespace
}  // namespace hs::service
