// Two game-service processes on one PostgreSQL database, through the real link: 1,000
// transfers between the same two members at once from four plug-ins, two on each
// process; every answered transfer is kept, and the two wallets together hold what
// they held before. And two games on one database (a shared SQLite file, PostgreSQL),
// each with a robot of one group: a message both robots forwarded at once plays once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "database.h"
#include "fakes.h"
#include "game_service_process.h"
#include "game_test_support.h"
#include "link_client.h"
#include "postgres_server.h"

// The game kept through the database interface (SQLite or PostgreSQL) is what lets two
// processes share it; the game that opens its own SQLite file cannot.

namespace hs::service {
namespace {

using hs::test::LinkClient;

constexpr int kBound = 30000;

// The wallet of a "幻币：N…" answer; -1 when there is none.
int64_t wallet_of(const Gbk& answer) {
  const Gbk mark = "幻币：";
  const size_t at = answer.find(mark);
  if (at == std::string::npos) return -1;
  size_t end = at + mark.size();
  while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
  return end > at + mark.size()
             ? std::stoll(answer.substr(at + mark.size(), end - at - mark.size()))
             : -1;
}

// Asked by a robot of a group of its own (the same text from another robot of one group
// within seconds is taken as the same message forwarded twice).
int64_t wallet(uint16_t port, const Gbk& member) {
  static int groups = 0;
  LinkClient c(port);
  c.send("查询|" + member + "|" + std::to_string(30000 + ++groups));
  return wallet_of(c.receive(kBound).value_or(""));
}

TEST(SharedGame, ConcurrentTransfersOnTwoProcessesKeepTheTotal) {
  const std::string url =
      hs::test::PostgresServer::shared().create_database("shared" + std::to_string(::getpid()));
  // One after the other: the first creates the tables.
  hs::test::GameServiceProcess one(url);
  hs::test::GameServiceProcess two(url);
  for (const char* member : {"10001", "10002"}) {
    LinkClient c(one.port());
    c.send(std::string("签到|") + member + "|20002");
    ASSERT_NE(c.receive(kBound).value_or("").find("签到成功"), std::string::npos);
  }
  const int64_t a0 = wallet(two.port(), "10001"), b0 = wallet(one.port(), "10002");
  ASSERT_GT(a0, 0);
  ASSERT_GT(b0, 0);

  // Four plug-ins, each serving a group of its own, 250 transfers each, sent at once and
  // then answered in order.
  struct Flow {
    uint16_t port;
    Gbk from, to, group;
    int64_t moved = 0;
    int answered = 0;
  };
  Flow flows[] = {{one.port(), "10001", "10002", "20002"},
                  {two.port(), "10001", "10002", "20003"},
                  {one.port(), "10002", "10001", "20004"},
                  {two.port(), "10002", "10001", "20005"}};
  constexpr int kEach = 250;
  std::vector<std::thread> threads;
  for (auto& f : flows) {
    threads.emplace_back([&f] {
      LinkClient c(f.port);
      std::vector<int64_t> amounts;
      for (int i = 0; i < kEach; ++i) {
        amounts.push_back(1 + i % 5);
        c.send("转账|" + f.from + "|" + f.group + "|" + f.to + "*" +
               std::to_string(amounts.back()));
      }
      for (int i = 0; i < kEach; ++i) {
        const auto answer = c.receive(kBound);
        if (!answer) return;
        ++f.answered;
        if (answer->find("转账成功") != std::string::npos) f.moved += amounts[i];
      }
    });
  }
  for (auto& t : threads) t.join();

  int64_t a_to_b = 0, b_to_a = 0;
  for (const auto& f : flows) {
    EXPECT_EQ(f.answered, kEach) << f.from << " on port " << f.port;
    (f.from == "10001" ? a_to_b : b_to_a) += f.moved;
  }
  const int64_t a1 = wallet(one.port(), "10001"), b1 = wallet(two.port(), "10002");
  EXPECT_EQ(a1 + b1, a0 + b0);
  EXPECT_EQ(a1, a0 - a_to_b + b_to_a);
  EXPECT_GT(a_to_b, 0);
  EXPECT_GT(b_to_a, 0);
  RecordProperty("moved_a_to_b", static_cast<int>(a_to_b));
  RecordProperty("moved_b_to_a", static_cast<int>(b_to_a));
}

// Two processes' games on one database, robot A's on the first and robot B's on the
// second, given each message of one member at the same moment: one of them plays it (a
// transfer, or a refused one), the other answers nothing; the coins move once. The rows
// of the duplicate check are the database's, swept by either game.
class SharedDuplicateCheck : public ::testing::TestWithParam<bool> {  // PostgreSQL?
 protected:
  void SetUp() override {
    static std::atomic<int> count{0};
    place_ = GetParam() ? hs::test::PostgresServer::shared().create_database(
                              "dup" + std::to_string(::getpid()) + "_" + std::to_string(++count))
                        : (dir_.path() / "game.db").string();
    clock_.t = test::noon_of("2024-05-01");
  }
  std::unique_ptr<Game> open(Random& random) {
    std::string error;
    auto db = open_database(place_, &error);
    EXPECT_TRUE(db) << error;
    auto game = db ? Game::open(std::move(db), rules_, clock_, random, {}, &error) : nullptr;
    EXPECT_TRUE(game) << error;
    return game;
  }
  hs::test::TempRunDir dir_;
  std::string place_;
  test::SetClock clock_;
  std::shared_ptr<const GameRules> rules_ = test::shipped_rules();
};

TEST_P(SharedDuplicateCheck, AMessageForwardedToTwoProcessesAtOncePlaysOnce) {
  test::SeededRandom r1{1}, r2{2};
  auto one = open(r1);
  auto two = open(r2);
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(one->answer({"充值幻币", "111", "20002", "10001*1000"}));
  ASSERT_TRUE(two->answer({"查询", "10002", "20002", ""}));
  int64_t moved = 0;
  for (int i = 1; i <= 24; ++i) {
    const bool refused = i % 4 == 0;  // more than the wallet holds
    const Gbk argument = "10002*" + std::to_string(refused ? 100000 : i);
    std::optional<Gbk> a, b;
    std::thread ta([&] { a = one->answer({"转账", "10001", "20002", argument, "A"}); });
    std::thread tb([&] { b = two->answer({"转账", "10001", "20002", argument, "B"}); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.has_value() + b.has_value(), 1)
        << argument << ": " << a.value_or("-") << " / " << b.value_or("-");
    const Gbk answer = a ? *a : *b;
    EXPECT_NE(answer.find(refused ? "幻币不足" : "转账成功"), Gbk::npos) << answer;
    if (!refused) moved += i;
    clock_.t += 1;
  }
  EXPECT_EQ(one->balance("10002").wallet, moved);
  EXPECT_EQ(two->balance("10001").wallet, 1000 - moved);
  // The first game's sweep, once due, takes the rows the second wrote too.
  clock_.t += Game::kRecentSweepSeconds;
  one->tidy();
  std::string error;
  auto look = open_database(place_, &error);
  ASSERT_TRUE(look) << error;
  std::vector<SqlRow> rows;
  ASSERT_EQ(look->exec("SELECT CAST(COUNT(*) AS BIGINT) FROM recent_commands", {}, &rows),
            SqlStatus::Ok);
  EXPECT_EQ(rows, (std::vector<SqlRow>{{int64_t{0}}}));
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedDuplicateCheck, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
}  // namespace hs::service
