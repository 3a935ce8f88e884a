#include "game.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "child_process.h"
#include "fakes.h"
#include "game_test_support.h"
#include "link/cipher.h"
#include "link/link_stream.h"

namespace hs::service {
namespace {

const Gbk kKey = "HuanShuLinkKey16";

// The clock reads the fixture's day (noon of it).
struct DayClock : GameClock {
  explicit DayClock(const std::string* d) : day(d) {}
  const std::string* day;
  int64_t now() override { return test::noon_of(*day); }
};

struct GameFixture : ::testing::Test {
  hs::test::TempRunDir dir;
  std::string path = (dir.path() / "game.db").string();
  std::string day = "2024-05-01";
  DayClock clock{&day};
  test::SeededRandom random{1};
  std::shared_ptr<const RuleBook> rules = test::shipped_rules();
  std::unique_ptr<Game> game = open();

  std::unique_ptr<Game> open() { return open(random); }
  std::unique_ptr<Game> open(Random& r) { return test::open_game(path, rules, clock, r); }
  Gbk say(const Gbk& member, const Gbk& name, const Gbk& argument = "",
          const Gbk& group = "20002") {
    return game->answer({name, member, group, argument}).value_or("<none>");
  }
  // Signs a member in on `days` different days, never two in a row (no streak bonus).
  void fund(const Gbk& member, int days, const Gbk& group = "20002") {
    for (int i = 0; i < days; ++i) {
      day = "2000-01-" + std::to_string(10 + 2 * i);
      say(member, "签到", "", group);
    }
    day = "2024-05-01";
  }
};

TEST_F(GameFixture, SignInOnceADay) {
  EXPECT_EQ(say("10001", "签到"), "[@10001]签到成功！获得100幻币\\n当前幻币：100");
  EXPECT_EQ(say("10001", "签到"), "[@10001]今天已经签到过了，明天再来吧！\\n当前幻币：100");
  EXPECT_EQ(say("10001", "签到", "", "30003"),
            "[@10001]今天已经签到过了，明天再来吧！\\n当前幻币：100");
  day = "2024-05-02";
  EXPECT_EQ(say("10001", "签到"),
            "[@10001]签到成功！获得100幻币\\n已连续签到2天，再签5天有额外奖励\\n当前幻币：200");
  EXPECT_EQ(say("10001", "查询"), "[@10001]幻币：200\\n银行存款：0");
  EXPECT_EQ(say("10002", "查询"), "[@10002]幻币：0\\n银行存款：0");
}

TEST_F(GameFixture, Transfers) {
  fund("10001", 3);      // 300
  say("10002", "查询");  // the recipient has played
  struct Case {
    Gbk argument, answer;
    Game::Balance from, to;
  };
  const Case kCases[] = {
      {"10002*100", "[@10001]转账成功！已向10002转账100幻币\\n当前幻币：200", {200, 0}, {100, 0}},
      {"10002*201", "[@10001]转账失败！幻币不足\\n当前幻币：200", {200, 0}, {100, 0}},
      {"10002*200", "[@10001]转账成功！已向10002转账200幻币\\n当前幻币：0", {0, 0}, {300, 0}},
      {"10002*1", "[@10001]转账失败！幻币不足\\n当前幻币：0", {0, 0}, {300, 0}},
      {"10001*1", "[@10001]不可以自己转账给自己的哦！", {0, 0}, {300, 0}},
      {"10002*0", "[@10001]转账格式错误！请输入正确格式：\\n转账QQ*幻币数量", {0, 0}, {300, 0}},
      {"10002*-5", "[@10001]转账格式错误！请输入正确格式：\\n转账QQ*幻币数量", {0, 0}, {300, 0}},
      {"10002*99999999999999999999",
       "[@10001]幻币数量超出上限！单次最多1000000000000幻币",
       {0, 0},
       {300, 0}},
      {"abc*5", "[@10001]转账格式错误！请输入正确格式：\\n转账QQ*幻币数量", {0, 0}, {300, 0}},
      {"10002", "[@10001]转账格式错误！请输入正确格式：\\n转账QQ*幻币数量", {0, 0}, {300, 0}},
      {"10002*1*2", "[@10001]转账格式错误！请输入正确格式：\\n转账QQ*幻币数量", {0, 0}, {300, 0}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(say("10001", "转账", c.argument), c.answer) << c.argument;
    EXPECT_EQ(game->balance("10001"), c.from) << c.argument;
    EXPECT_EQ(game->balance("10002"), c.to) << c.argument;
  }
}

TEST_F(GameFixture, BankDepositsAndWithdrawals) {
  fund("10001", 2);  // 200
  struct Case {
    Gbk name, argument, answer;
    Game::Balance after;
  };
  const Case kCases[] = {
      {"银行存款",
       "150",
       "[@10001]存款成功！存入150幻币\\n当前幻币：50\\n银行存款：150",
       {50, 150}},
      {"银行存款", "51", "[@10001]存款失败！幻币不足\\n当前幻币：50\\n银行存款：150", {50, 150}},
      {"银行存款", "0", "[@10001]存款失败！请输入大于0的幻币数值", {50, 150}},
      {"银行取款",
       "151",
       "[@10001]取款失败！银行存款不足\\n当前幻币：50\\n银行存款：150",
       {50, 150}},
      {"银行取款", "150", "[@10001]取款成功！取出150幻币\\n当前幻币：200\\n银行存款：0", {200, 0}},
      {"银行取款", "", "[@10001]取款失败！请输入大于0的幻币数值", {200, 0}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(say("10001", c.name, c.argument), c.answer) << c.name << c.argument;
    EXPECT_EQ(game->balance("10001"), c.after) << c.name << c.argument;
  }
}

TEST_F(GameFixture, RankListOfTheGroupTenAPage) {
  for (int i = 0; i < 12; ++i) fund("100" + std::to_string(10 + i), i + 1);
  fund("99999", 20, "30003");  // a member of another group only
  const Gbk first = say("10021", "幻币排行", "1");
  EXPECT_EQ(first.rfind("[@10021]幻币排行 第1页\\n1. 10021：1200幻币\\n2. 10020：1100幻币", 0), 0u)
      << first;
  EXPECT_EQ(first.find("99999"), std::string::npos);
  EXPECT_EQ(say("10021", "幻币排行", "2"),
            "[@10021]幻币排行 第2页\\n11. 10011：200幻币\\n12. 10010：100幻币");
  EXPECT_EQ(say("10021", "幻币排行", "3"), "[@10021]幻币排行 第3页\\n暂无数据");
}

TEST_F(GameFixture, UnknownCommandsAndForeignMembers) {
  EXPECT_EQ(say("10001", "飞天遁地"), "[@10001]该功能暂未开放，敬请期待");
  EXPECT_EQ(game->answer({"签到", "abc", "20002", ""}), std::nullopt);
  EXPECT_EQ(game->answer({"签到", "10001", "", ""}), std::nullopt);
  EXPECT_EQ(game->answer({"签到", "10001'; DROP TABLE accounts; --", "20002", ""}), std::nullopt);
}

TEST_F(GameFixture, ConcurrentTransfersKeepTheTotal) {
  fund("10001", 10);
  fund("10002", 10);
  std::atomic<int> ok_ab{0}, ok_ba{0};
  auto worker = [&](Gbk from, Gbk to, std::atomic<int>& ok) {
    test::SeededRandom own(from.size());
    auto g = open(own);
    for (int i = 0; i < 300; ++i) {
      const Gbk a =
          g->answer({"转账", from, "20002", to + "*" + std::to_string(1 + i % 7)}).value_or("");
      if (a.find("转账成功") != std::string::npos) ok += 1 + i % 7;
    }
  };
  std::thread t1(worker, "10001", "10002", std::ref(ok_ab));
  std::thread t2(worker, "10002", "10001", std::ref(ok_ba));
  t1.join();
  t2.join();
  const auto a = game->balance("10001");
  const auto b = game->balance("10002");
  EXPECT_EQ(a.wallet + b.wallet, 2000);
  EXPECT_EQ(a.wallet, 1000 - ok_ab + ok_ba);
  EXPECT_GT(ok_ab.load(), 0);
  EXPECT_GT(ok_ba.load(), 0);
}

// A file of the earlier service: its wallets and deposits play on, counted as carried over.
TEST(GameFile, EarlierAccountsCarryOver) {
  hs::test::TempRunDir dir;
  const std::string path = (dir.path() / "old.db").string();
  {
    std::string error;
    auto db = open_sqlite_database(path, &error);
    ASSERT_EQ(
        db->exec(
            "CREATE TABLE accounts (member TEXT PRIMARY KEY, wallet INTEGER NOT NULL DEFAULT 0, "
            "bank INTEGER NOT NULL DEFAULT 0, signed_on TEXT NOT NULL DEFAULT '')"),
        SqlStatus::Ok);
    ASSERT_EQ(
        db->exec(
            "INSERT INTO accounts VALUES ('10001', 300, 50, '2024-05-01'), ('10002', 7, 0, '')"),
        SqlStatus::Ok);
  }
  test::SetClock clock;
  test::SeededRandom random(1);
  for (int open = 0; open < 2; ++open) {  // the second opening finds nothing more to carry
    auto game = test::open_game(path, test::shipped_rules(), clock, random);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->balance("10001"), (Game::Balance{300, 50}));
    EXPECT_EQ(game->balance("10002"), (Game::Balance{7, 0}));
    auto books = game->books();
    ASSERT_TRUE(books);
    EXPECT_EQ(books->coin_ledger, 357);
    EXPECT_EQ(books->coins, 357);
  }
}

// The service stopped by SIGKILL in the middle of a run of transfers: every transfer
// it answered is kept, none is half done.
TEST_F(GameFixture, StoppingMidwayLosesNothing) {
  fund("10001", 200);    // 20000
  say("10002", "查询");  // the recipient has played
  game.reset();

  hs::test::ChildProcess service({.args = {HS_GAME_SERVICE, "--port", "0", "--db", path, "--rules",
                                           HS_GAME_RULES, "--no-console"},
                                  .err = hs::test::ChildLaunch::Output::Null});
  const std::string line =
      service.wait_lines(1, std::chrono::seconds(10)) ? service.lines().front() : "";
  const std::string prefix = "listening 127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const int port = std::stoi(line.substr(prefix.size()));

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  class Counter : public Random {
   public:
    uint32_t below(uint32_t n) override { return (s_ = s_ * 1103515245u + 12345u) % n; }
    double unit() override { return 0; }
    uint32_t s_ = 5;
  } random;
  const int kTransfers = 20000;
  std::string burst;
  for (int i = 0; i < kTransfers; ++i)
    burst += link_encipher("转账|10001|20002|10002*1", kKey, random);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);

  // Send while reading the answers; stop the service once 100 transfers are answered.
  LinkStream stream;
  int answered = 0;
  size_t sent = 0;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answered < 100 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < burst.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(fd, burst.data() + sent, std::min<size_t>(burst.size() - sent, 16384),
                         MSG_NOSIGNAL);
      if (n > 0) sent += n;
    }
    if (p.revents & POLLIN) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      for (const auto& piece : stream.feed(std::string_view(buf, n), kKey, 0))
        answered += piece.valid && piece.text.find("转账成功") != std::string::npos;
    }
  }
  service.kill_now(SIGKILL);
  ::close(fd);
  ASSERT_GE(answered, 100);

  game = open();
  const auto a = game->balance("10001");
  const auto b = game->balance("10002");
  EXPECT_EQ(a.wallet + b.wallet, 20000);
  EXPECT_GE(b.wallet, answered);
  EXPECT_LE(b.wallet, kTransfers);
  RecordProperty("transfers_kept", static_cast<int>(b.wallet));
}

}  // namespace
}  // namespace hs::service
