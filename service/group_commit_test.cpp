// Rounds of commands kept as one transaction: each command under its own savepoint (a
// refusal or a failure undoes it alone), nothing kept or answered before the round's
// commit, an undone round played again command by command; the service's SQLite file
// options (its cache, the exclusive use refused while another process has the file);
// and a service killed with SIGKILL after its answers left keeps every answered command.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "child_process.h"
#include "fakes.h"
#include "game_service_process.h"
#include "game_test_support.h"
#include "link/cipher.h"
#include "link_client.h"
#include "server.h"
#include "sqlite_database.h"

namespace hs::service {
namespace {

constexpr int kBound = 10000;  // milliseconds any awaited event may take

bool has(const Gbk& text, const Gbk& part) { return text.find(part) != Gbk::npos; }

// The real database, with a fault the test chooses for a statement (Ok: none).
class FaultyDatabase : public Database {
 public:
  explicit FaultyDatabase(std::unique_ptr<Database> real) : real_(std::move(real)) {}
  std::function<SqlStatus(std::string_view sql)> fault = [](std::string_view) {
    return SqlStatus::Ok;
  };
  SqlStatus exec(std::string_view sql, std::span<const SqlValue> params,
                 std::vector<SqlRow>* rows) override {
    const SqlStatus s = fault(sql);
    return s == SqlStatus::Ok ? real_->exec(sql, params, rows) : s;
  }
  SqlStatus begin() override { return real_->begin(); }
  SqlStatus commit() override {
    const SqlStatus s = fault("COMMIT");
    if (s != SqlStatus::Ok) return s;
    return real_->commit();
  }
  void rollback() override { real_->rollback(); }
  void tidy() override { real_->tidy(); }
  std::string error() const override { return real_->error(); }
  Dialect dialect() const override { return real_->dialect(); }

 private:
  std::unique_ptr<Database> real_;
};

struct Round : ::testing::Test {
  hs::test::TempRunDir dir;
  std::string path = (dir.path() / "game.db").string();
  test::SetClock clock;
  test::SeededRandom random{7};
  std::shared_ptr<const GameRules> book = test::shipped_rules();
  FaultyDatabase* db = nullptr;
  std::unique_ptr<Game> game;
  std::unique_ptr<Database> observer;  // another connection: sees what was committed

  void SetUp() override {
    clock.t = test::noon_of("2024-05-01");
    std::string error;
    auto faulty = std::make_unique<FaultyDatabase>(open_sqlite_database(path, &error));
    db = faulty.get();
    game = Game::open(std::move(faulty), book, clock, random, {}, &error);
    ASSERT_TRUE(game) << error;
    observer = open_sqlite_database(path, &error, 0);
    ASSERT_TRUE(observer) << error;
    ASSERT_TRUE(has(say("111", "充值幻币", "10001*100"), "充值成功"));
    for (const char* m : {"10002", "10003"}) say(m, "查询");  // the recipients have played
  }
  void TearDown() override {
    auto b = game->books();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->coin_ledger, b->coins);
    EXPECT_EQ(b->item_ledger, b->items);
  }
  Gbk say(const Gbk& member, const Gbk& name, const Gbk& argument = "") {
    return game->answer({name, member, "20002", argument}).value_or("<none>");
  }
  int64_t committed_wallet(const Gbk& member) {
    std::vector<SqlRow> rows;
    const SqlValue p[] = {member};
    EXPECT_EQ(observer->exec("SELECT wallet FROM players WHERE member = ?", p, &rows),
              SqlStatus::Ok);
    return rows.empty() ? -1 : std::get<int64_t>(rows[0][0]);
  }
};

TEST_F(Round, CommandsShareOneTransactionAndARefusalOrFailureUndoesOnlyItself) {
  int credits = 0;  // the third credit of the round fails
  db->fault = [&](std::string_view sql) {
    return sql.rfind("UPDATE players SET wallet = wallet +", 0) == 0 && ++credits == 3
               ? SqlStatus::Failed
               : SqlStatus::Ok;
  };
  game->begin_round();
  EXPECT_TRUE(has(say("10001", "转账", "10002*30"), "转账成功"));
  EXPECT_TRUE(has(say("10001", "转账", "10003*500"), "幻币不足"));  // refused
  EXPECT_TRUE(has(say("10001", "转账", "10002*20"), "转账成功"));
  EXPECT_TRUE(has(say("10001", "转账", "10002*5"), "系统繁忙"));  // its credit failed
  EXPECT_TRUE(has(say("10002", "签到"), "签到成功"));
  // Nothing is kept before the round's commit.
  EXPECT_EQ(committed_wallet("10001"), 100);
  EXPECT_EQ(committed_wallet("10002"), 0);
  EXPECT_TRUE(game->end_round());
  EXPECT_EQ(committed_wallet("10001"), 50);
  EXPECT_EQ(committed_wallet("10002"), 50 + book->sign_in_reward);
  EXPECT_EQ(committed_wallet("10003"), 0);
  EXPECT_EQ(game->counts().busy, 1);
}

// A refused command plays once, alone or in a round: its refusal is answered, the
// handler's changes go (no experience gained), the member's visit and the duplicate
// check stay, so the same message forwarded by a second robot is not answered again.
TEST_F(Round, ARefusalPlaysOnceAndKeepsTheVisitAndTheDuplicateCheck) {
  int checks = 0;  // statements of the duplicate check
  db->fault = [&](std::string_view sql) {
    checks += sql.find("recent_commands") != std::string_view::npos;
    return SqlStatus::Ok;
  };
  auto committed = [&](const char* sql, const Gbk& member) {
    std::vector<SqlRow> rows;
    const SqlValue p[] = {member};
    EXPECT_EQ(observer->exec(sql, p, &rows), SqlStatus::Ok);
    return rows.empty() ? int64_t{-1} : std::get<int64_t>(rows[0][0]);
  };
  for (const bool in_round : {false, true}) {
    const Gbk who = in_round ? "10008" : "10007";
    EXPECT_TRUE(game->answer({"签到", who, "30001", "", "A"}));
    checks = 0;
    if (in_round) game->begin_round();
    const auto refused = game->answer({"签到", who, "30002", "", "A"});  // its first visit there
    EXPECT_EQ(game->answer({"签到", who, "30002", "", "B"}), std::nullopt) << in_round;
    if (in_round) {
      EXPECT_TRUE(game->end_round());
    }
    ASSERT_TRUE(refused);
    EXPECT_TRUE(has(*refused, "今天已经签到过了")) << *refused;
    EXPECT_EQ(checks, 3) << in_round;  // the first robot's look and write, the second's look
    EXPECT_EQ(committed("SELECT COUNT(*) FROM members WHERE grp = '30002' AND member = ?", who), 1)
        << in_round;
    EXPECT_EQ(committed("SELECT exp FROM experience WHERE member = ?", who), 10) << in_round;
    EXPECT_EQ(committed_wallet(who), book->sign_in_reward) << in_round;
  }
  db->fault = [](std::string_view) { return SqlStatus::Ok; };  // its counter ends here
}

// A retry the database asks for inside a round, or a commit that fails, undoes the whole
// round: end_round says so, nothing of it is kept, and its commands play again alone.
TEST_F(Round, AnUndoneRoundKeepsNothingAndItsCommandsPlayAgain) {
  struct Case {
    const char* what;
    std::function<SqlStatus(std::string_view)> fault;
  };
  int n = 0;
  const Case kCases[] = {
      {"a retry at the second command",
       [&n](std::string_view sql) {
         return sql.rfind("UPDATE players SET wallet = wallet -", 0) == 0 && ++n == 2
                    ? SqlStatus::Retry
                    : SqlStatus::Ok;
       }},
      {"a failed commit",
       [](std::string_view sql) { return sql == "COMMIT" ? SqlStatus::Failed : SqlStatus::Ok; }},
  };
  for (const Case& c : kCases) {
    n = 0;
    const int64_t before = committed_wallet("10001");
    db->fault = c.fault;
    game->begin_round();
    say("10001", "转账", "10002*10");
    say("10001", "转账", "10002*10");
    say("10001", "转账", "10002*10");
    EXPECT_FALSE(game->end_round()) << c.what;
    EXPECT_EQ(committed_wallet("10001"), before) << c.what;
    db->fault = [](std::string_view) { return SqlStatus::Ok; };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(has(say("10001", "转账", "10002*10"), "转账成功"));
    EXPECT_EQ(committed_wallet("10001"), before - 30) << c.what;
  }
  EXPECT_EQ(game->counts().rounds_undone, 2);
}

// A member's visit to a group is written once a day: the process's next commands of that
// member there write nothing for it; a visit of an undone round is written again when its
// command plays again, and a new day marks it again.
TEST_F(Round, AVisitIsWrittenOnceADayAndAgainWhenItsRoundWasUndone) {
  int written = 0;
  bool fail_commit = false;
  db->fault = [&](std::string_view sql) {
    written += sql.rfind("INSERT INTO members", 0) == 0;
    return fail_commit && sql == "COMMIT" ? SqlStatus::Failed : SqlStatus::Ok;
  };
  auto look = [&](const Gbk& group) {
    game->answer({"查询", "10005", group, ""});
  };
  auto committed_visit = [&](const Gbk& group) {
    std::vector<SqlRow> rows;
    const SqlValue p[] = {group};
    EXPECT_EQ(observer->exec("SELECT p.last_day FROM members m JOIN players p ON p.member = "
                             "m.member WHERE m.grp = ? AND m.member = '10005'",
                             p, &rows),
              SqlStatus::Ok);
    return rows.empty() ? int64_t{-1} : std::get<int64_t>(rows[0][0]);
  };
  auto today = [&] { return (clock.t + book->utc_offset_hours * 3600) / 86400; };
  game->begin_round();
  look("30001");
  fail_commit = true;
  EXPECT_FALSE(game->end_round());
  fail_commit = false;
  EXPECT_EQ(committed_visit("30001"), -1);
  written = 0;
  look("30001");  // played again alone
  EXPECT_EQ(written, 1);
  EXPECT_EQ(committed_visit("30001"), today());
  look("30001");
  game->begin_round();
  look("30001");
  EXPECT_TRUE(game->end_round());
  EXPECT_EQ(written, 1);
  look("30002");  // another group
  EXPECT_EQ(written, 2);
  EXPECT_EQ(committed_visit("30002"), today());
  clock.t += 86400;
  look("30001");
  EXPECT_EQ(written, 3);
  EXPECT_EQ(committed_visit("30001"), today());
  db->fault = [](std::string_view) { return SqlStatus::Ok; };  // its counters end here
}

// A transaction the database keeps asking to run again: at once and kMaxTries times
// without a pause; with one, four times as often, after waits that grow and stay bounded.
TEST_F(Round, RetriesPauseBetweenTriesWhenAskedTo) {
  struct Case {
    bool pause;
    int retries;
    const char* answer;
  };
  const Case kCases[] = {
      {false, Game::kMaxTries - 1, "转账成功"},
      {false, Game::kMaxTries, "系统繁忙"},
      {true, 3 * Game::kMaxTries, "转账成功"},
      {true, 4 * Game::kMaxTries, "系统繁忙"},
  };
  for (const auto& c : kCases) {
    int left = c.retries;
    db->fault = [&left](std::string_view sql) {
      return sql.rfind("UPDATE players SET wallet = wallet +", 0) == 0 && left-- > 0
                 ? SqlStatus::Retry
                 : SqlStatus::Ok;
    };
    std::vector<int64_t> waits;
    game->pause_between_tries(c.pause ? std::function<void(int64_t)>(
                                            [&waits](int64_t us) { waits.push_back(us); })
                                      : nullptr);
    const int64_t before = committed_wallet("10001");
    const Gbk a = say("10001", "转账", "10002*1");
    EXPECT_TRUE(has(a, c.answer)) << c.retries;
    EXPECT_EQ(committed_wallet("10001"), before - (has(a, "转账成功") ? 1 : 0));
    EXPECT_EQ(waits.size(), c.pause ? static_cast<size_t>(std::min<int64_t>(c.retries, 4 * Game::kMaxTries)) : 0u);
    int64_t cap = Game::kFirstPauseUs;
    for (const int64_t w : waits) {
      EXPECT_GE(w, 1);
      EXPECT_LE(w, cap);
      cap = std::min(2 * cap, Game::kLongestPauseUs);
    }
  }
}

// Games that keep ledger rows of their own write entries no other game writes, and the
// books still add every row up.
TEST_F(Round, OwnLedgerRowsAreApartAndTheBooksAddThemUp) {
  test::SeededRandom other_random{8};
  auto other = test::open_game(path, book, clock, other_random);
  game->keep_own_ledger_rows();
  other->keep_own_ledger_rows();
  int next = 20001;
  for (Game* g : {game.get(), other.get()})
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(has(g->answer({"签到", std::to_string(next++), "30001", ""}).value_or(""),
                      "签到成功"));
  std::vector<SqlRow> rows;
  ASSERT_EQ(observer->exec("SELECT entry FROM ledger WHERE entry LIKE 'coin+签到%'", {}, &rows),
            SqlStatus::Ok);
  ASSERT_EQ(rows.size(), 2u);  // one row each game, none shared
  EXPECT_NE(rows[0], rows[1]);
  auto b = other->books();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->coin_ledger, b->coins);
}

// A server over recording rules: no answer has reached the plug-in when the round ends,
// and an undone round's commands are answered once each, by their second play; the
// round's after hook runs once it ended, with its answers written.
TEST(RoundServer, AnswersWaitForTheRoundAndAnUndoneRoundIsPlayedAgain) {
  std::atomic<int64_t> now{0};
  std::atomic<int> plays{0}, rounds{0};
  std::atomic<int> client_fd{-1};
  std::atomic<bool> early{false};
  std::atomic<int> afters{0}, answers_before_after{0};
  ServerOptions o;
  o.port = 0;
  o.console = false;
  o.now_ms = [&] { return now.load(); };
  o.rounds.begin = [] {};
  o.rounds.end = [&] {
    pollfd p{client_fd.load(), POLLIN, 0};
    if (p.fd >= 0 && ::poll(&p, 1, 0) > 0) early = true;  // loopback data arrives at once
    return ++rounds != 1;  // the first round is undone
  };
  o.rounds.after = [&] {
    if (rounds.load() > 0) answers_before_after = plays.load();
    ++afters;
  };
  StdRandom names;
  Server server(
      o, [&](const Command& c) -> std::optional<Gbk> { return c.argument + "#" + std::to_string(++plays); },
      names);
  std::string error;
  ASSERT_TRUE(server.listen(&error)) << error;
  std::thread thread([&] { server.run(); });
  {
    hs::test::LinkClient client(server.port());
    ASSERT_TRUE(client.connected());
    client_fd = client.fd();
    StdRandom r;
    std::string burst;
    for (const char* a : {"a", "b", "c"})
      burst += link_encipher(Gbk("x|10001|20002|") + a, kDefaultLinkKey, r);
    ASSERT_TRUE(client.send_raw(burst));
    std::vector<Gbk> got;
    for (int i = 0; i < 3; ++i) got.push_back(client.receive(kBound).value_or("<none>"));
    EXPECT_EQ(got, (std::vector<Gbk>{"send|20002|10001|a#4", "send|20002|10001|b#5",
                                     "send|20002|10001|c#6"}));
    EXPECT_FALSE(early);
  }
  server.stop();
  thread.join();
  EXPECT_GE(afters.load(), 1);
  EXPECT_EQ(answers_before_after.load(), 6);  // after the three commands' second plays
}

TEST(SqliteOptions, TheCacheIsSizedForTheFile) {
  struct Case {
    int64_t option_kib, file_bytes, kib;
  };
  const Case kCases[] = {
      {0, 0, 64 * 1024},                      // a new file: the floor
      {0, 200LL << 20, 400 * 1024},           // twice the file
      {8 * 1024, 200LL << 20, 8 * 1024},      // the option holds
  };
  for (const auto& c : kCases) {
    SqliteOptions o;
    o.cache_kib = c.option_kib;
    EXPECT_EQ(sqlite_cache_kib(o, c.file_bytes), c.kib) << c.file_bytes;
  }
  hs::test::TempRunDir dir;
  std::string error;
  SqliteOptions o;
  o.cache_kib = 12345;
  auto db = open_sqlite_database((dir.path() / "g.db").string(), o, &error);
  ASSERT_TRUE(db) << error;
  std::vector<SqlRow> rows;
  ASSERT_EQ(db->exec("PRAGMA cache_size", {}, &rows), SqlStatus::Ok);
  EXPECT_EQ(std::get<int64_t>(rows.at(0).at(0)), -12345);
}

// A file the service makes has small pages; a file made before keeps its own, and its rows.
TEST(SqliteOptions, ANewFileHasSmallPagesAndAnOlderOneKeepsItsOwn) {
  hs::test::TempRunDir dir;
  auto page_bytes = [](Database& db) {
    std::vector<SqlRow> rows;
    EXPECT_EQ(db.exec("PRAGMA page_size", {}, &rows), SqlStatus::Ok);
    return rows.empty() ? int64_t{-1} : std::get<int64_t>(rows[0][0]);
  };
  std::string error;
  auto fresh = open_sqlite_database((dir.path() / "new.db").string(), &error);
  ASSERT_TRUE(fresh) << error;
  ASSERT_EQ(fresh->exec("CREATE TABLE t (k TEXT PRIMARY KEY)"), SqlStatus::Ok);
  EXPECT_EQ(page_bytes(*fresh), 2048);

  const std::string old_path = (dir.path() / "old.db").string();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(old_path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE t (k TEXT "
                         "PRIMARY KEY); INSERT INTO t VALUES ('kept')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto old = open_sqlite_database(old_path, &error);
  ASSERT_TRUE(old) << error;
  EXPECT_EQ(page_bytes(*old), 4096);
  std::vector<SqlRow> rows;
  ASSERT_EQ(old->exec("SELECT k FROM t", {}, &rows), SqlStatus::Ok);
  EXPECT_EQ(rows, (std::vector<SqlRow>{{std::string("kept")}}));
}

// The log reaches the file at tidy(), not inside the commit that filled it; a caller that
// never tidies has it copied at the commit that makes it twice the bound.
TEST(SqliteOptions, TheLogIsCopiedIntoTheFileAtTidyOrAtTwiceItsBound) {
  hs::test::TempRunDir dir;
  const std::string path = (dir.path() / "g.db").string();
  SqliteOptions o;
  o.exclusive = true;
  o.checkpoint_pages = 100;
  std::string error;
  auto db = open_sqlite_database(path, o, &error);
  ASSERT_TRUE(db) << error;
  ASSERT_EQ(db->exec("CREATE TABLE t (k BIGINT PRIMARY KEY, v TEXT NOT NULL)"), SqlStatus::Ok);
  db->tidy();  // a log of a few pages: nothing to copy yet
  const auto file_bytes = [&] { return std::filesystem::file_size(path); };
  const auto empty = file_bytes();
  // About 130 pages of 2 KiB in one commit (a row a page).
  const auto fill = [&](int64_t from) {
    ASSERT_EQ(db->begin(), SqlStatus::Ok);
    for (int64_t k = from; k < from + 130; ++k) {
      const SqlValue row[] = {k, std::string(1200, 'x')};
      ASSERT_EQ(db->exec("INSERT INTO t (k, v) VALUES (?, ?)", row), SqlStatus::Ok);
    }
    ASSERT_EQ(db->commit(), SqlStatus::Ok);
  };
  fill(0);
  EXPECT_EQ(file_bytes(), empty);  // in the log only
  db->tidy();
  const auto copied = file_bytes();
  EXPECT_GT(copied, empty + 100 * 2048);

  fill(1000);
  EXPECT_EQ(file_bytes(), copied);
  fill(2000);  // past twice the bound without a tidy: copied by the commit
  EXPECT_GT(file_bytes(), copied + 200 * 2048);
  std::vector<SqlRow> rows;
  ASSERT_EQ(db->exec("SELECT COUNT(*) FROM t", {}, &rows), SqlStatus::Ok);
  EXPECT_EQ(rows, (std::vector<SqlRow>{{int64_t{390}}}));
}

// A file shared with other processes: the log reaches the file on the checkpoint thread,
// with no call of the writer, and starts again once tidy() copied the rest, so it stays
// short however many rounds are written.
TEST(SqliteOptions, ASharedFilesLogIsCopiedOnAThreadAndStaysShort) {
  hs::test::TempRunDir dir;
  const std::string path = (dir.path() / "g.db").string();
  SqliteOptions o;
  o.checkpoint_pages = 100;
  std::string error;
  auto db = open_sqlite_database(path, o, &error);
  ASSERT_TRUE(db) << error;
  ASSERT_EQ(db->exec("CREATE TABLE t (k BIGINT PRIMARY KEY, v TEXT NOT NULL)"), SqlStatus::Ok);
  const auto bytes = [](const std::string& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? uintmax_t{0} : n;
  };
  // About 130 pages of 2 KiB in one commit (a row a page), each round new rows.
  int64_t next = 0;
  const auto fill = [&] {
    ASSERT_EQ(db->begin(), SqlStatus::Ok);
    for (const int64_t end = next + 130; next < end; ++next) {
      const SqlValue row[] = {next, std::string(1200, 'x')};
      ASSERT_EQ(db->exec("INSERT INTO t (k, v) VALUES (?, ?)", row), SqlStatus::Ok);
    }
    ASSERT_EQ(db->commit(), SqlStatus::Ok);
  };
  // Waits, within the bound, until the file holds at least `at_least` bytes, calling
  // `between` at each look (the service tidies after every round).
  const auto file_reaches = [&](uintmax_t at_least, const std::function<void()>& between) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (bytes(path) < at_least && std::chrono::steady_clock::now() < until) {
      between();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bytes(path) >= at_least;
  };
  const auto empty = bytes(path);
  fill();
  EXPECT_TRUE(file_reaches(empty + 100 * 2048, [] {})) << "the log was not copied without a call";

  uintmax_t longest_log = 0;
  for (int round = 0; round < 30; ++round) {
    fill();
    EXPECT_TRUE(file_reaches(static_cast<uintmax_t>(next) * 1200, [&] { db->tidy(); }));
    longest_log = std::max(longest_log, bytes(path + "-wal"));
  }
  // Written without a new start: 31 rounds of 130 pages, about 8 MiB.
  EXPECT_LT(longest_log, uintmax_t{10} * 130 * 2072);
  std::vector<SqlRow> rows;
  ASSERT_EQ(db->exec("SELECT COUNT(*) FROM t", {}, &rows), SqlStatus::Ok);
  EXPECT_EQ(rows, (std::vector<SqlRow>{{next}}));
  db.reset();
  auto again = open_sqlite_database(path, &error);
  ASSERT_TRUE(again) << error;
  rows.clear();
  ASSERT_EQ(again->exec("SELECT COUNT(*), SUM(LENGTH(v)) FROM t", {}, &rows), SqlStatus::Ok);
  EXPECT_EQ(rows, (std::vector<SqlRow>{{next, next * 1200}}));
}

// The service as the file's only user: refused while another process has the file, and
// a later service refused while it holds it; memory-mapped and locked once when alone.
TEST(SqliteOptions, ExclusiveUseIsRefusedWhileAnotherProcessHasTheFile) {
  hs::test::TempRunDir dir;
  const std::string db = (dir.path() / "g.db").string();
  const std::string program = HS_GAME_SERVICE;
  auto refused = [&](std::vector<std::string> extra, const std::string& why) {
    std::vector<std::string> args = {program, "--port", "0", "--db", db, "--no-console"};
    args.insert(args.end(), extra.begin(), extra.end());
    hs::test::ChildProcess child(
        hs::test::ChildLaunch{.args = args, .err = hs::test::ChildLaunch::Output::Lines});
    const auto status = child.wait_exit(std::chrono::milliseconds(kBound));
    ASSERT_TRUE(status && status->exited) << "it did not end";
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(child.error_output().find(why), std::string::npos) << child.error_output();
    EXPECT_EQ(child.output(), "");
  };
  {
    hs::test::GameServiceProcess shared(db);  // a service sharing the file
    refused({"--db-exclusive"}, "in use by another process");
  }
  {
    // Another program in the middle of a write (this test, with SQLite itself).
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE players SET charm = 1;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    refused({"--db-exclusive"}, "in use by another process");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  hs::test::GameServiceProcess alone(db, 0, {"--db-exclusive"});
  refused({}, "held exclusively by another game-service");
  refused({"--db-exclusive"}, "in use by another process");
  hs::test::LinkClient client(alone.port());
  ASSERT_TRUE(client.send("签到|10001|20002"));
  EXPECT_TRUE(has(client.receive(kBound).value_or(""), "签到成功"));
}

// The lock beside the file is removed by the last user to close the file, and a later
// user takes a new one that keeps the rule: exclusive alone, shared beside shared.
TEST(SqliteOptions, TheLastUserToCloseTheFileRemovesItsLock) {
  hs::test::TempRunDir dir;
  const std::string db = (dir.path() / "g.db").string();
  const std::filesystem::path lock = db + "-lock";
  SqliteOptions shared, alone;
  alone.exclusive = true;
  std::string error;
  for (int turn = 0; turn < 2; ++turn) {
    auto a = open_sqlite_database(db, shared, &error);
    auto b = open_sqlite_database(db, shared, &error);
    ASSERT_TRUE(a && b) << error;
    a.reset();
    EXPECT_TRUE(std::filesystem::exists(lock));  // b still holds it
    EXPECT_FALSE(open_sqlite_database(db, alone, &error));
    b.reset();
    EXPECT_FALSE(std::filesystem::exists(lock)) << "turn " << turn;
    auto x = open_sqlite_database(db, alone, &error);
    ASSERT_TRUE(x) << error;
    EXPECT_FALSE(open_sqlite_database(db, shared, &error));
    EXPECT_FALSE(open_sqlite_database(db, alone, &error));
    x.reset();
    EXPECT_FALSE(std::filesystem::exists(lock)) << "turn " << turn;
  }
  // A program ended by a signal leaves its lock behind; the next user takes it as it is.
  { std::ofstream{lock}; }
  auto again = open_sqlite_database(db, alone, &error);
  EXPECT_TRUE(again) << error;
}

// Sign-ins of many members sent at once; the service is killed once some answers have
// come, started again, and every member that was answered has the sign-in's coins.
TEST(GroupCommitKill, EveryAnsweredCommandSurvivesSigkill) {
  const std::vector<std::string> kModes[] = {{}, {"--db-exclusive"}};
  for (const auto& mode : kModes) {
    hs::test::TempRunDir dir;
    hs::test::GameServiceProcess service(dir.path() / "g.db", 0, mode);
    hs::test::LinkClient client(service.port());
    ASSERT_TRUE(client.connected());
    StdRandom r;
    std::string burst;
    constexpr int kSent = 3000, kAwaited = 400;
    for (int i = 0; i < kSent; ++i)
      burst += link_encipher("签到|" + std::to_string(100000 + i) + "|20002", kDefaultLinkKey, r);
    std::thread writer([&] { client.send_raw(burst); });
    std::vector<Gbk> answered;
    while (answered.size() < kAwaited) {
      const auto m = client.receive(kBound);
      ASSERT_TRUE(m) << "answers stopped after " << answered.size();
      ASSERT_TRUE(has(*m, "签到成功")) << *m;
      const Gbk head = "send|20002|";
      answered.push_back(m->substr(head.size(), m->find('|', head.size()) - head.size()));
    }
    service.kill();
    writer.join();
    client.close();
    service.restart();
    hs::test::LinkClient after(service.port());
    for (const Gbk& member : answered) {
      ASSERT_TRUE(after.send("查询|" + member + "|20002"));
      const Gbk a = after.receive(kBound).value_or("<none>");
      EXPECT_TRUE(has(a, "幻币：") && !has(a, "幻币：0\\n")) << member << ": " << a;
    }
  }
}

}  // namespace
}  // namespace hs::service
