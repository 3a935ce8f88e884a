// Seeded random command streams over many members, groups and robots (one game each,
// on the same database): after every command the ledger's sources minus its sinks
// equal the coins that exist, and the same for things in bags and for pets; no command
// fails. HS_GAME_HEAVY=1 plays 100,000 commands of 1,000 members, the default a
// shorter stream that runs in a few seconds. The same streams played at once through
// the link by two and four game-service processes on one PostgreSQL database leave the
// books exact too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <tuple>

#include "fakes.h"
#include "game_service_process.h"
#include "game_test_support.h"
#include "link_client.h"
#include "postgres_database.h"
#include "postgres_server.h"

namespace hs::service {
namespace {

struct Stream {
  test::SeededRandom& r;
  const GameRules& book;
  int members;

  Gbk member() { return std::to_string(10000 + r.below(members)); }
  template <class T>
  Gbk name_of(const std::vector<T>& list) {
    if (r.below(10) == 0) return "不存在";
    return list[r.below(static_cast<uint32_t>(list.size()))].name;
  }
  Gbk amount() {
    const char* const kOdd[] = {"0", "-3", "abc", "99999999999999999999", "", "1e5", "1*2"};
    if (r.below(8) == 0) return kOdd[r.below(std::size(kOdd))];
    const uint32_t scale[] = {10, 100, 1000, 10000};
    return std::to_string(1 + r.below(scale[r.below(4)]));
  }
  Gbk clan() {
    const char* const kClans[] = {"天下", "龙门", "逍遥", "长风"};
    return kClans[r.below(std::size(kClans))];
  }
  Gbk small() { return std::to_string(1 + r.below(6)); }
  // The members who court each other (so that proposals meet their answers).
  static constexpr int kCouples = 20;
  Gbk courting() { return std::to_string(10000 + r.below(kCouples)); }
  Gbk proposed_to;  // the last 求婚's target, who answers the next 同意求婚

  // A command name and an argument as the plug-in could forward them.
  // A command name, its argument and its sender when the command chooses it.
  std::tuple<Gbk, Gbk, Gbk> next() {
    using Make = Gbk (*)(Stream&);
    struct Kind {
      const char* name;
      Make argument;
      int weight;
    };
    static const Kind kKinds[] = {
        {"签到", [](Stream&) { return Gbk(); }, 8},
        {"充值幻币", [](Stream& s) { return s.member() + "*" + s.amount(); }, 4},
        {"夺宝", [](Stream&) { return Gbk(); }, 3},
        {"查询", [](Stream&) { return Gbk(); }, 1},
        {"转账", [](Stream& s) { return s.member() + "*" + s.amount(); }, 4},
        {"银行存款", [](Stream& s) { return s.amount(); }, 3},
        {"银行取款", [](Stream& s) { return s.amount(); }, 3},
        {"充值会员", [](Stream&) { return Gbk(); }, 1},
        {"购买物品", [](Stream& s) { return s.name_of(s.book.items) + "*" + s.small(); }, 3},
        {"赠送",
         [](Stream& s) { return s.member() + "*" + s.name_of(s.book.items) + "*" + s.small(); }, 3},
        {"购买武器", [](Stream& s) { return s.name_of(s.book.weapons); }, 2},
        {"使用武器", [](Stream& s) { return s.name_of(s.book.weapons); }, 1},
        {"开始探险", [](Stream&) { return Gbk(); }, 2},
        {"继续探险", [](Stream&) { return Gbk(); }, 2},
        {"攻击", [](Stream&) { return Gbk(); }, 5},
        {"逃跑", [](Stream&) { return Gbk(); }, 1},
        {"退出探险", [](Stream&) { return Gbk(); }, 1},
        {"恢复血量", [](Stream&) { return Gbk(); }, 2},
        {"进入副本", [](Stream&) { return Gbk(); }, 1},
        {"寻找怪物", [](Stream&) { return Gbk(); }, 1},
        {"退出副本", [](Stream&) { return Gbk(); }, 1},
        {"攻击魔尊", [](Stream&) { return Gbk(); }, 3},
        {"创建家族", [](Stream& s) { return s.clan(); }, 2},
        {"加入家族", [](Stream& s) { return s.clan(); }, 2},
        {"捐献幻币", [](Stream& s) { return s.amount(); }, 2},
        {"发放福利", [](Stream& s) { return s.amount(); }, 1},
        {"领取福利", [](Stream&) { return Gbk(); }, 2},
        {"家族升级", [](Stream&) { return Gbk(); }, 1},
        {"退出家族", [](Stream&) { return Gbk(); }, 1},
        {"确认退出", [](Stream&) { return Gbk(); }, 1},
        {"移除成员", [](Stream& s) { return s.member(); }, 1},
        {"添加管理", [](Stream& s) { return s.member(); }, 1},
        {"转让家族", [](Stream& s) { return s.member(); }, 1},
        {"确认转让", [](Stream&) { return Gbk(); }, 1},
        {"销毁家族", [](Stream&) { return Gbk(); }, 1},
        {"确认销毁", [](Stream&) { return Gbk(); }, 1},
        {"死人检测", [](Stream& s) { return s.small(); }, 1},
        {"一键移除", [](Stream&) { return Gbk(); }, 1},
        {"购买种子", [](Stream& s) { return s.name_of(s.book.seeds) + "*" + s.small(); }, 3},
        {"种植", [](Stream& s) { return s.small() + "*" + s.name_of(s.book.seeds); }, 3},
        {"施肥", [](Stream& s) { return s.small(); }, 1},
        {"除虫", [](Stream& s) { return s.small(); }, 1},
        {"铲除", [](Stream& s) { return s.small(); }, 1},
        {"摘取", [](Stream& s) { return s.small(); }, 3},
        {"出售", [](Stream& s) { return s.name_of(s.book.seeds) + "*" + s.small(); }, 2},
        {"扩建土地", [](Stream&) { return Gbk(); }, 1},
        {"捕捉宠物", [](Stream& s) { return s.name_of(s.book.pets); }, 2},
        {"宠物放生", [](Stream& s) { return s.name_of(s.book.pets); }, 1},
        {"出战宠物", [](Stream& s) { return s.name_of(s.book.pets); }, 2},
        {"宠物PK", [](Stream& s) { return s.member(); }, 2},
        {"宠物挂机", [](Stream&) { return Gbk(); }, 1},
        {"退出挂机", [](Stream&) { return Gbk(); }, 1},
        {"扩建宠物槽", [](Stream&) { return Gbk(); }, 1},
        {"求婚", [](Stream& s) { return s.proposed_to = s.courting(); }, 3},
        {"同意求婚", [](Stream&) { return Gbk(); }, 3},
        {"离婚", [](Stream&) { return Gbk(); }, 1},
        {"发红包", [](Stream& s) { return s.amount() + "*" + s.small(); }, 3},
        {"抢红包", [](Stream&) { return Gbk(); }, 4},
        {"我的等级", [](Stream&) { return Gbk(); }, 1},
    };
    int total = 0;
    for (const auto& k : kKinds) total += k.weight;
    int pick = static_cast<int>(r.below(total));
    for (const auto& k : kKinds) {
      if ((pick -= k.weight) < 0) {
        const std::string_view n = k.name;
        const Gbk argument = k.argument(*this);
        if (n == "同意求婚" && !proposed_to.empty()) return {k.name, argument, proposed_to};
        if (n == "求婚" || n == "同意求婚" || n == "离婚") return {k.name, argument, courting()};
        return {k.name, argument, Gbk()};
      }
    }
    return {"签到", "", Gbk()};
  }
};

// `longest_round` 0: every command on its own; otherwise rounds of 1 to that many
// commands on one robot, each round one transaction, the books checked after each.
void play_stream(int longest_round) {
  const bool heavy = std::getenv("HS_GAME_HEAVY") && *std::getenv("HS_GAME_HEAVY") == '1';
  const int kMembers = 1000;
  const int kCommands = heavy ? 100000 : 10000;
  const int kGroups = 20, kRobots = 3;

  hs::test::TempRunDir dir;
  const std::string path = (dir.path() / "game.db").string();
  test::SetClock clock;
  clock.t = test::noon_of("2024-05-01");
  auto book = test::shipped_rules();
  std::vector<std::unique_ptr<test::SeededRandom>> randoms;
  std::vector<std::unique_ptr<Game>> robots;
  for (int i = 0; i < kRobots; ++i) {
    randoms.push_back(std::make_unique<test::SeededRandom>(100 + i));
    robots.push_back(test::open_game(path, book, clock, *randoms.back()));
    ASSERT_TRUE(robots.back());
  }
  test::SeededRandom r(42);
  Stream stream{r, *book, kMembers, {}};
  std::map<Gbk, int> answered, played;
  // The courting members can pay for rings and divorces.
  for (int i = 0; i < Stream::kCouples; ++i) {
    const Gbk m = std::to_string(10000 + i);
    ASSERT_TRUE(robots[0]->answer({"充值幻币", m, "30000", m + "*100000"}));
    ASSERT_TRUE(robots[0]->answer({"购买物品", m, "30000", "钻戒*5"}));
  }
  int left_in_round = 0;
  Game* game_of_round = nullptr;
  for (int i = 0; i < kCommands; ++i) {
    clock.t += r.below(4) == 0 ? r.below(4 * 3600) : r.below(120);
    const auto [name, argument, sender] = stream.next();
    const Gbk member = sender.empty() ? stream.member() : sender;
    const Gbk group = std::to_string(30000 + r.below(kGroups));
    if (longest_round > 0 && left_in_round == 0) {
      game_of_round = robots[r.below(kRobots)].get();
      game_of_round->begin_round();
      left_in_round = 1 + static_cast<int>(r.below(longest_round));
    }
    Game& game = longest_round > 0 ? *game_of_round : *robots[r.below(kRobots)];
    const auto a = game.answer({name, member, group, argument});
    ASSERT_TRUE(a) << i;
    ASSERT_EQ(a->rfind("[@" + member + "]", 0), 0u) << i;
    ASSERT_EQ(a->find("系统繁忙"), Gbk::npos) << i << " " << name << " " << argument;
    ASSERT_EQ(a->find("暂未开放"), Gbk::npos) << name;
    answered[name]++;
    for (const char* mark : {"你们结为夫妻了", "离婚了", "红包已发出", "你抢到了"})
      if (a->find(mark) != Gbk::npos) ++played[mark];
    if (longest_round > 0) {
      if (--left_in_round > 0 && i + 1 < kCommands) continue;
      left_in_round = 0;
      ASSERT_TRUE(game.end_round()) << i;
    }
    const auto b = game.books();
    ASSERT_TRUE(b);
    ASSERT_EQ(b->coin_ledger, b->coins) << "after " << i << ": " << name << " " << argument;
    ASSERT_EQ(b->item_ledger, b->items) << "after " << i << ": " << name << " " << argument;
    ASSERT_EQ(b->pet_ledger, b->pets) << "after " << i << ": " << name << " " << argument;
  }
  // The stream did move coins and things around.
  const auto b = robots[0]->books();
  ASSERT_TRUE(b);
  EXPECT_GT(b->coins, 0);
  EXPECT_GT(b->items, 0);
  EXPECT_GT(answered.size(), 50u);
  // The commands beside the original ones played too, not only their refusals.
  EXPECT_GT(played["你们结为夫妻了"], 0);
  EXPECT_GT(played["离婚了"], 0);
  EXPECT_GT(played["红包已发出"], 0);
  EXPECT_GT(played["你抢到了"], 0);
  ::testing::Test::RecordProperty("coins", static_cast<int>(b->coins));
  ::testing::Test::RecordProperty("items", static_cast<int>(b->items));
  ::testing::Test::RecordProperty("pets", static_cast<int>(b->pets));
}

TEST(LedgerProperty, SourcesMinusSinksEqualTheCoinsAfterEveryCommand) { play_stream(0); }

// The same in rounds of up to 32 commands, as the service plays them.
TEST(LedgerProperty, SourcesMinusSinksEqualTheCoinsAfterEveryRound) { play_stream(32); }

// Service processes on one PostgreSQL database, two plug-ins on each, every plug-in
// playing a seeded stream over the same members with a window of commands outstanding,
// so that the processes' transactions cross on the same rows. Every command is
// answered, none "系统繁忙" (a serialization failure is run again), and the books
// balance afterwards.
class LedgerAcrossProcesses : public ::testing::TestWithParam<int> {};

TEST_P(LedgerAcrossProcesses, SourcesMinusSinksEqualTheCoinsAfterStreamsPlayedAtOnce) {
  constexpr int kPlugInsEach = 2, kCommands = 400, kWindow = 8, kMembers = 60, kBound = 30000;
  const int processes = GetParam();
  const std::string url = hs::test::PostgresServer::shared().create_database(
      "ledger" + std::to_string(processes) + "_" + std::to_string(::getpid()));
  std::vector<std::unique_ptr<hs::test::GameServiceProcess>> services;
  for (int p = 0; p < processes; ++p)  // one after the other: the first makes the tables
    services.push_back(std::make_unique<hs::test::GameServiceProcess>(url));
  auto book = test::shipped_rules();
  {
    hs::test::LinkClient c(services[0]->port());
    for (int i = 0; i < Stream::kCouples; ++i) {
      const Gbk m = std::to_string(10000 + i);
      for (const Gbk& command :
           {"充值幻币|" + m + "|30000|" + m + "*100000", "购买物品|" + m + "|30000|钻戒*5"}) {
        ASSERT_TRUE(c.send(command));
        ASSERT_TRUE(c.receive(kBound));
      }
    }
  }
  struct PlugIn {
    uint16_t port;
    int seed;
    int answered = 0, busy = 0, not_open = 0;
  };
  std::vector<PlugIn> plug_ins;
  for (int p = 0; p < processes; ++p)
    for (int k = 0; k < kPlugInsEach; ++k)
      plug_ins.push_back({services[p]->port(), 1000 + p * kPlugInsEach + k});
  std::vector<std::thread> threads;
  for (PlugIn& plug_in : plug_ins) {
    threads.emplace_back([&plug_in, &book] {
      test::SeededRandom r(static_cast<uint64_t>(plug_in.seed));
      Stream stream{r, *book, kMembers, {}};
      hs::test::LinkClient c(plug_in.port);
      // Groups of its own: the same text of a member from two plug-ins of one group
      // would be one message forwarded twice, and answered once.
      const int groups = 40000 + plug_in.seed * 10;
      auto send_next = [&] {
        const auto [name, argument, sender] = stream.next();
        const Gbk member = sender.empty() ? stream.member() : sender;
        c.send(name + "|" + member + "|" + std::to_string(groups + r.below(10)) +
               (argument.empty() ? "" : "|" + argument));
      };
      int sent = 0;
      for (; sent < kWindow; ++sent) send_next();
      while (plug_in.answered < kCommands) {
        const auto message = c.receive(kBound);
        if (!message) return;
        if (message->rfind("send|", 0) != 0) continue;  // a broadcast
        ++plug_in.answered;
        plug_in.busy += message->find("系统繁忙") != Gbk::npos;
        plug_in.not_open += message->find("暂未开放") != Gbk::npos;
        if (sent < kCommands) {
          send_next();
          ++sent;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const PlugIn& p : plug_ins) {
    EXPECT_EQ(p.answered, kCommands) << "plug-in " << p.seed;
    EXPECT_EQ(p.busy, 0) << "plug-in " << p.seed;
    EXPECT_EQ(p.not_open, 0) << "plug-in " << p.seed;
  }
  services.clear();
  std::string error;
  test::SetClock clock;
  test::SeededRandom random(7);
  auto game = Game::open(open_postgres_database(url, &error), book, clock, random, {}, &error);
  ASSERT_TRUE(game) << error;
  const auto b = game->books();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->coin_ledger, b->coins);
  EXPECT_EQ(b->item_ledger, b->items);
  EXPECT_EQ(b->pet_ledger, b->pets);
  EXPECT_GT(b->coins, 0);
  EXPECT_GT(b->items, 0);
}

INSTANTIATE_TEST_SUITE_P(Processes, LedgerAcrossProcesses, ::testing::Values(2, 4));

}  // namespace
}  // namespace hs::service
