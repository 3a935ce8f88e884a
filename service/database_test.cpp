// The database interface's contract, the same cases on a SQLite file and on a real
// PostgreSQL server started for the test: bound parameters of every kind of byte,
// "?" inside quoted text, integers at their limits, NULL, sums, rollback, the retry
// status of a serialization failure, failures that keep values out of the reason,
// and a broken connection opened again at the next transaction.
#include "database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "fakes.h"
#include "game_test_support.h"
#include "postgres_database.h"
#include "postgres_server.h"
#include "sqlite_database.h"

namespace hs::service {
namespace {

using Values = std::vector<SqlValue>;

// A statement's answer: its own, or (for one a store sent without waiting) flush()'s.
SqlStatus ran(Database& db, std::string_view sql, const Values& params) {
  const SqlStatus s = db.exec(sql, params);
  return s != SqlStatus::Ok ? s : db.flush();
}

// A fresh database of each kind.
struct Backend {
  const char* name;
  std::unique_ptr<Database> (*open)(const std::string& where, std::string* error);
  bool postgres;
};

std::string fresh_place(const Backend& b, const hs::test::TempRunDir& dir) {
  static std::atomic<int> count{0};
  const std::string name = "contract" + std::to_string(::getpid()) + "_" + std::to_string(++count);
  if (b.postgres) return hs::test::PostgresServer::shared().create_database(name);
  return (dir.path() / (name + ".db")).string();
}

class DatabaseContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    place_ = fresh_place(GetParam(), dir_);
    db_ = open();
    ASSERT_TRUE(db_);
    ASSERT_EQ(db_->exec("CREATE TABLE t (k BIGINT PRIMARY KEY, v TEXT, n BIGINT)"), SqlStatus::Ok)
        << db_->error();
  }
  std::unique_ptr<Database> open() {
    std::string error;
    auto db = GetParam().open(place_, &error);
    EXPECT_TRUE(db) << error;
    return db;
  }
  std::vector<SqlRow> rows(Database& db, std::string_view sql, const Values& params = {}) {
    std::vector<SqlRow> out;
    EXPECT_EQ(db.exec(sql, params, &out), SqlStatus::Ok) << sql << ": " << db.error();
    return out;
  }
  int64_t count() {
    auto r = rows(*db_, "SELECT COUNT(*) FROM t");
    return r.size() == 1 && std::holds_alternative<int64_t>(r[0][0]) ? std::get<int64_t>(r[0][0])
                                                                     : -1;
  }

  hs::test::TempRunDir dir_;
  std::string place_;
  std::unique_ptr<Database> db_;
};

std::string every_high_byte() {
  std::string s;
  for (int c = 0x80; c <= 0xFF; ++c) s.push_back(static_cast<char>(c));
  return s;
}

TEST_P(DatabaseContract, BoundValuesComeBackAsTheyWent) {
  struct Case {
    const char* name;
    SqlValue v, n;
  };
  const Case kCases[] = {
      {"quotes and markers", std::string("it's \"quoted\" ? ?1 $1 -- /* x */ ;"), int64_t{0}},
      {"every byte 0x80-0xFF", every_high_byte(), int64_t{-1}},
      {"GBK text", std::string("转账成功！幻币"), std::numeric_limits<int64_t>::max()},
      {"bytes 0x01-0x7F",
       [] {
         std::string s;
         for (int c = 1; c < 0x80; ++c) s.push_back(char(c));
         return s;
       }(),
       std::numeric_limits<int64_t>::min()},
      {"empty text and NULL", std::string(), std::monostate{}},
      {"NULL text", std::monostate{}, int64_t{42}},
  };
  int64_t k = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ++k;
    ASSERT_EQ(db_->exec("INSERT INTO t (k, v, n) VALUES (?, ?, ?)", Values{k, c.v, c.n}),
              SqlStatus::Ok)
        << db_->error();
    EXPECT_EQ(rows(*db_, "SELECT v, n FROM t WHERE k = ?", {k}), (std::vector<SqlRow>{{c.v, c.n}}));
    if (std::holds_alternative<std::string>(c.v)) {  // found by the text itself
      EXPECT_EQ(rows(*db_, "SELECT k FROM t WHERE v = ?", {c.v}), (std::vector<SqlRow>{{k}}));
    }
  }
  // A "?" inside quoted text is text; numbered parameters may repeat.
  EXPECT_EQ(rows(*db_, "SELECT '?', ?2 + ?1, ?2 FROM t WHERE k = 1", {int64_t{5}, int64_t{7}}),
            (std::vector<SqlRow>{{std::string("?"), int64_t{12}, int64_t{7}}}));
  EXPECT_EQ(rows(*db_, "SELECT SUM(k), COUNT(*), MAX(v) FROM t WHERE k <= 2"),
            (std::vector<SqlRow>{{int64_t{3}, int64_t{2}, every_high_byte()}}));
}

TEST_P(DatabaseContract, OrderIsTheBytesOrder) {
  const std::string kTexts[] = {"\xFF", "\x80", "b", "a\xB0", "a", "\xD7\xAA"};
  int64_t k = 0;
  for (const auto& t : kTexts)
    ASSERT_EQ(db_->exec("INSERT INTO t (k, v) VALUES (?, ?)", Values{++k, t}), SqlStatus::Ok);
  EXPECT_EQ(rows(*db_, "SELECT v FROM t ORDER BY v"),
            (std::vector<SqlRow>{{std::string("a")},
                                 {std::string("a\xB0")},
                                 {std::string("b")},
                                 {std::string("\x80")},
                                 {std::string("\xD7\xAA")},
                                 {std::string("\xFF")}}));
}

TEST_P(DatabaseContract, RollbackLeavesNothingAndCommitKeeps) {
  ASSERT_EQ(db_->begin(), SqlStatus::Ok) << db_->error();
  ASSERT_EQ(db_->exec("INSERT INTO t (k, v) VALUES (?, ?)", Values{int64_t{1}, std::string("x")}),
            SqlStatus::Ok);
  ASSERT_EQ(db_->exec("UPDATE t SET n = ? WHERE k = ?", Values{int64_t{9}, int64_t{1}}),
            SqlStatus::Ok);
  db_->rollback();
  EXPECT_EQ(count(), 0);
  auto other = open();
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  ASSERT_EQ(db_->exec("INSERT INTO t (k, v) VALUES (?, ?)", Values{int64_t{2}, std::string("y")}),
            SqlStatus::Ok);
  EXPECT_EQ(rows(*other, "SELECT COUNT(*) FROM t"),
            (std::vector<SqlRow>{{int64_t{0}}}));  // not yet seen
  ASSERT_EQ(db_->commit(), SqlStatus::Ok) << db_->error();
  EXPECT_EQ(rows(*other, "SELECT v FROM t"), (std::vector<SqlRow>{{std::string("y")}}));
}

// Savepoints inside a transaction (a command's in a round, a handler's in a command): one
// rolled back undoes what came after it alone, even as the first statement of the
// transaction (on PostgreSQL the BEGIN and the SAVEPOINT go out with a later statement);
// a failure after a released savepoint is still answered and the whole is undone.
TEST_P(DatabaseContract, ASavepointRolledBackUndoesOnlyWhatCameAfterIt) {
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  ASSERT_EQ(db_->exec("SAVEPOINT command"), SqlStatus::Ok) << db_->error();
  ASSERT_EQ(db_->exec("INSERT INTO t (k, n) VALUES (?, ?)", Values{int64_t{1}, int64_t{1}}),
            SqlStatus::Ok)
      << db_->error();
  ASSERT_EQ(db_->exec("SAVEPOINT handler"), SqlStatus::Ok);
  ASSERT_EQ(db_->exec("UPDATE t SET n = ? WHERE k = ?", Values{int64_t{2}, int64_t{1}}),
            SqlStatus::Ok);
  ASSERT_EQ(db_->exec("INSERT INTO t (k, n) VALUES (?, ?)", Values{int64_t{2}, int64_t{2}}),
            SqlStatus::Ok);
  EXPECT_EQ(rows(*db_, "SELECT k, n FROM t ORDER BY k"),
            (std::vector<SqlRow>{{int64_t{1}, int64_t{2}}, {int64_t{2}, int64_t{2}}}));
  ASSERT_EQ(db_->exec("ROLLBACK TO handler"), SqlStatus::Ok) << db_->error();
  ASSERT_EQ(db_->exec("RELEASE handler"), SqlStatus::Ok);
  ASSERT_EQ(db_->exec("RELEASE command"), SqlStatus::Ok);
  ASSERT_EQ(db_->commit(), SqlStatus::Ok) << db_->error();
  EXPECT_EQ(rows(*open(), "SELECT k, n FROM t"), (std::vector<SqlRow>{{int64_t{1}, int64_t{1}}}));
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  ASSERT_EQ(db_->exec("SAVEPOINT handler"), SqlStatus::Ok);
  ASSERT_EQ(db_->exec("UPDATE t SET n = ? WHERE k = ?", Values{int64_t{5}, int64_t{1}}),
            SqlStatus::Ok);
  ASSERT_EQ(db_->exec("RELEASE handler"), SqlStatus::Ok);
  const SqlStatus dup = db_->exec("INSERT INTO t (k) VALUES (?)", Values{int64_t{1}});
  EXPECT_TRUE(dup == SqlStatus::Failed || db_->commit() == SqlStatus::Failed);
  db_->rollback();
  EXPECT_EQ(rows(*open(), "SELECT n FROM t"), (std::vector<SqlRow>{{int64_t{1}}}));
}

TEST_P(DatabaseContract, AFailureNamesNoValueAndTheConnectionGoesOn) {
  ASSERT_EQ(
      db_->exec("INSERT INTO t (k, v) VALUES (?, ?)", Values{int64_t{1}, std::string("secret-a")}),
      SqlStatus::Ok);
  EXPECT_EQ(
      db_->exec("INSERT INTO t (k, v) VALUES (?, ?)", Values{int64_t{1}, std::string("secret-b")}),
      SqlStatus::Failed);
  EXPECT_FALSE(db_->error().empty());
  EXPECT_EQ(db_->error().find("secret"), std::string::npos) << db_->error();
  EXPECT_EQ(db_->exec("SELEKT 1"), SqlStatus::Failed);
  // A failed statement inside a transaction, rolled back: the connection serves on.
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  EXPECT_EQ(db_->exec("INSERT INTO nowhere VALUES (?)", Values{int64_t{1}}), SqlStatus::Failed);
  db_->rollback();
  EXPECT_EQ(count(), 1);
}

// Transactions that run nothing, one whose first statement fails as it runs (on
// PostgreSQL the BEGIN goes out with that statement), and one whose failed statement was
// not waited for until the commit: the failure is answered, nothing of it is kept, the
// session serves on, and the next transaction keeps what it wrote.
TEST_P(DatabaseContract, AnEmptyTransactionOrAFailedStatementLeavesTheSessionServing) {
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  EXPECT_EQ(db_->commit(), SqlStatus::Ok) << db_->error();
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  db_->rollback();
  ASSERT_EQ(db_->exec("INSERT INTO t (k, n) VALUES (?, ?)", Values{int64_t{1}, int64_t{5}}),
            SqlStatus::Ok);
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  EXPECT_EQ(ran(*db_, "INSERT INTO t (k, v) VALUES (?, ?)", Values{int64_t{1}, std::string("dup")}),
            SqlStatus::Failed);
  EXPECT_EQ(db_->error().find("dup"), std::string::npos) << db_->error();
  db_->rollback();
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  ASSERT_EQ(db_->exec("INSERT INTO t (k, n) VALUES (?, ?)", Values{int64_t{3}, int64_t{1}}),
            SqlStatus::Ok);
  const SqlStatus dup = db_->exec("INSERT INTO t (k) VALUES (?)", Values{int64_t{1}});
  EXPECT_TRUE(dup == SqlStatus::Failed || db_->commit() == SqlStatus::Failed);
  db_->rollback();
  EXPECT_EQ(count(), 1);
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  ASSERT_EQ(db_->exec("UPDATE t SET n = n + ? WHERE k = ?", Values{int64_t{2}, int64_t{1}}),
            SqlStatus::Ok)
      << db_->error();
  ASSERT_EQ(db_->commit(), SqlStatus::Ok) << db_->error();
  auto other = open();
  EXPECT_EQ(rows(*other, "SELECT k, v, n FROM t"),
            (std::vector<SqlRow>{{int64_t{1}, std::monostate{}, int64_t{7}}}));
}

INSTANTIATE_TEST_SUITE_P(Stores, DatabaseContract,
                         ::testing::Values(Backend{"SQLite",
                                                   [](const std::string& path, std::string* error) {
                                                     return open_sqlite_database(path, error);
                                                   },
                                                   false},
                                           Backend{"PostgreSQL",
                                                   [](const std::string& url, std::string* error) {
                                                     return open_postgres_database(url, error);
                                                   },
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What only the server database shows: two transactions that cross.
struct PostgresOnly : ::testing::Test {
  std::string url = hs::test::PostgresServer::shared().create_database(
      "only" + std::to_string(::getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<Database> open() {
    std::string error;
    auto db = open_postgres_database(url, &error);
    EXPECT_TRUE(db) << error;
    return db;
  }
};

TEST_F(PostgresOnly, CrossingTransactionsAskForARetry) {
  auto a = open(), b = open();
  ASSERT_EQ(a->exec("CREATE TABLE acc (id BIGINT PRIMARY KEY, coins BIGINT NOT NULL)"),
            SqlStatus::Ok);
  ASSERT_EQ(a->exec("INSERT INTO acc VALUES (?, ?)", Values{int64_t{1}, int64_t{100}}),
            SqlStatus::Ok);
  std::vector<SqlRow> seen;
  ASSERT_EQ(a->begin(), SqlStatus::Ok);
  ASSERT_EQ(a->exec("SELECT coins FROM acc WHERE id = ?", Values{int64_t{1}}, &seen),
            SqlStatus::Ok);
  ASSERT_EQ(b->begin(), SqlStatus::Ok);
  ASSERT_EQ(
      b->exec("UPDATE acc SET coins = coins - ? WHERE id = ?", Values{int64_t{30}, int64_t{1}}),
      SqlStatus::Ok);
  ASSERT_EQ(b->commit(), SqlStatus::Ok);
  EXPECT_EQ(
      ran(*a, "UPDATE acc SET coins = coins - ? WHERE id = ?", Values{int64_t{50}, int64_t{1}}),
      SqlStatus::Retry)
      << a->error();
  a->rollback();
  // Run again, the transaction sees b's change.
  ASSERT_EQ(a->begin(), SqlStatus::Ok);
  ASSERT_EQ(
      a->exec("UPDATE acc SET coins = coins - ? WHERE id = ?", Values{int64_t{50}, int64_t{1}}),
      SqlStatus::Ok);
  ASSERT_EQ(a->commit(), SqlStatus::Ok);
  seen.clear();
  ASSERT_EQ(b->exec("SELECT coins FROM acc", {}, &seen), SqlStatus::Ok);
  EXPECT_EQ(seen, (std::vector<SqlRow>{{int64_t{20}}}));
}

TEST_F(PostgresOnly, ABrokenConnectionFailsAndIsOpenedAgainAtTheNextTransaction) {
  auto a = open(), admin = open();
  std::vector<SqlRow> pid;
  ASSERT_EQ(a->exec("SELECT pg_backend_pid()", {}, &pid), SqlStatus::Ok);
  ASSERT_EQ(
      admin->exec("SELECT pg_terminate_backend(?::int)", Values{std::get<int64_t>(pid[0][0])}),
      SqlStatus::Ok)
      << admin->error();
  EXPECT_EQ(a->exec("SELECT 1"), SqlStatus::Failed);
  EXPECT_FALSE(a->error().empty());
  ASSERT_EQ(a->begin(), SqlStatus::Ok) << a->error();
  std::vector<SqlRow> one;
  EXPECT_EQ(a->exec("SELECT ?::bigint + 1", Values{int64_t{1}}, &one), SqlStatus::Ok) << a->error();
  EXPECT_EQ(one, (std::vector<SqlRow>{{int64_t{2}}}));
  EXPECT_EQ(a->commit(), SqlStatus::Ok);
  // Broken in the middle of a transaction, with a statement not yet waited for.
  pid.clear();
  ASSERT_EQ(a->exec("SELECT pg_backend_pid()", {}, &pid), SqlStatus::Ok);
  ASSERT_EQ(a->begin(), SqlStatus::Ok);
  ASSERT_EQ(a->exec("CREATE TABLE later (k BIGINT)"), SqlStatus::Ok);
  ASSERT_EQ(
      admin->exec("SELECT pg_terminate_backend(?::int)", Values{std::get<int64_t>(pid[0][0])}),
      SqlStatus::Ok);
  const SqlStatus written = a->exec("INSERT INTO later VALUES (?)", Values{int64_t{1}});
  one.clear();
  EXPECT_TRUE(written == SqlStatus::Failed ||
              a->exec("SELECT ?::bigint", Values{int64_t{1}}, &one) == SqlStatus::Failed);
  a->rollback();
  ASSERT_EQ(a->begin(), SqlStatus::Ok) << a->error();
  one.clear();
  EXPECT_EQ(a->exec("SELECT COUNT(*) FROM pg_tables WHERE tablename = ?",
                    Values{std::string("later")}, &one),
            SqlStatus::Ok)
      << a->error();
  EXPECT_EQ(one, (std::vector<SqlRow>{{int64_t{0}}}));
  EXPECT_EQ(a->commit(), SqlStatus::Ok);
}

// Another session holds a lock: the game's command is answered 系统繁忙 within the lock
// bound instead of stalling, keeps nothing, and plays once the lock is gone. A watchdog
// lets the lock go after 30 s, so a missing bound fails the test instead of hanging it.
TEST_F(PostgresOnly, ALockHeldElsewhereIsAnsweredBusyWithinTheBound) {
  test::SetClock clock;
  clock.t = test::noon_of("2024-05-01");
  test::SeededRandom random(7);
  std::string error;
  auto game = Game::open(open_postgres_database(url, &error, {.lock_ms = 200, .statement_ms = 0}),
                         test::shipped_rules(), clock, random, {}, &error);
  ASSERT_TRUE(game) << error;
  auto say = [&](const Gbk& member, const Gbk& name, const Gbk& argument) {
    return game->answer({name, member, "20002", argument}).value_or("<none>");
  };
  ASSERT_NE(say("111", "充值幻币", "10001*100").find("充值成功"), Gbk::npos);
  ASSERT_NE(say("111", "充值幻币", "10002*1").find("充值成功"), Gbk::npos);  // has begun playing
  auto other = open();
  ASSERT_EQ(other->begin(), SqlStatus::Ok);
  ASSERT_EQ(other->exec("UPDATE players SET charm = 1 WHERE member = '10001'"), SqlStatus::Ok)
      << other->error();
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered; })) other->rollback();
  });
  const Gbk busy = say("10001", "转账", "10002*30");
  {
    std::lock_guard lock(mu);
    answered = true;
  }
  cv.notify_one();
  watchdog.join();
  EXPECT_EQ(busy, "[@10001]系统繁忙，请稍后再试");
  other->rollback();
  EXPECT_EQ(game->balance("10001").wallet, 100);
  const Gbk played = say("10001", "转账", "10002*30");
  EXPECT_NE(played.find("转账成功"), Gbk::npos) << played;
}

// A statement running past its bound is ended and fails; the session goes on.
TEST_F(PostgresOnly, AStatementPastItsBoundFails) {
  std::string error;
  auto db = open_postgres_database(url, &error, {.lock_ms = 0, .statement_ms = 200});
  ASSERT_TRUE(db) << error;
  EXPECT_EQ(db->exec("SELECT pg_sleep(3)"), SqlStatus::Failed);
  EXPECT_NE(db->error().find("57014"), std::string::npos) << db->error();
  std::vector<SqlRow> one;
  EXPECT_EQ(db->exec("SELECT ?::bigint", Values{int64_t{1}}, &one), SqlStatus::Ok) << db->error();
}

TEST(PostgresStatement, QuestionMarksOutsideQuotesBecomeNumbered) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {"SELECT ?, ?", "SELECT $1, $2"},
      {"SELECT ?2, ?1, ?2", "SELECT $2, $1, $2"},
      {"SELECT '?', \"a?\", ? -- ?\n, /* ? */ ?", "SELECT '?', \"a?\", $1 -- ?\n, /* ? */ $2"},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1"},
      {"SELECT 'open ?", "SELECT 'open ?"},
  };
  for (const auto& c : kCases) EXPECT_EQ(postgres_statement(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hs::service
