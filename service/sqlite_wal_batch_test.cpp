// The log frames of a commit written in few calls: a commit's frames reach the log in a
// few runs and are whole in the file once commit() returns (a copy of the files, as a
// killed process leaves them, holds the commit by SQLite's own checksums); another
// connection and another process see each commit at once; a failed write fails the
// commit and keeps nothing of it; a transaction larger than the cache reads back the
// frames it spilled; a service whose files cannot grow answers as done only what the
// file keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "fakes.h"
#include "game_service_process.h"
#include "link_client.h"
#include "sqlite_database.h"
#include "sqlite_wal_batch.h"

namespace hs::service {
namespace {

constexpr int kBound = 10000;           // milliseconds any awaited answer may take
constexpr int kFrameBytes = 24 + 2048;  // a frame of the log: its header and a page

// The batching VFS with its runs counted, and failed (a full disk) while `fail` is set.
std::atomic<int> runs{0};
std::atomic<bool> fail{false};
int counted_write(sqlite3_file* file, const void* bytes, int n, sqlite3_int64 offset) {
  if (fail) return SQLITE_FULL;
  ++runs;
  return file->pMethods->xWrite(file, bytes, n, offset);
}
const char* counting_vfs() {
  static const char* const name =
      register_sqlite_wal_batch_vfs("hs-wal-batch-counted", counted_write);
  return name;
}

std::unique_ptr<Database> open_counted(const std::filesystem::path& path, bool exclusive,
                                       int64_t cache_kib = 0) {
  SqliteOptions o;
  o.exclusive = exclusive;
  o.cache_kib = cache_kib;
  o.vfs = counting_vfs();
  std::string error;
  auto db = open_sqlite_database(path.string(), o, &error);
  EXPECT_TRUE(db) << error;
  if (db) {
    EXPECT_EQ(db->exec("CREATE TABLE IF NOT EXISTS t (k BIGINT PRIMARY KEY, v TEXT NOT NULL)"),
              SqlStatus::Ok);
  }
  return db;
}

SqlStatus insert(Database& db, int64_t from, int64_t to, char fill = 'x') {
  for (int64_t k = from; k < to; ++k) {
    const SqlValue row[] = {k, std::string(1200, fill)};  // a page each
    if (const SqlStatus st = db.exec("INSERT INTO t (k, v) VALUES (?, ?)", row);
        st != SqlStatus::Ok)
      return st;
  }
  return SqlStatus::Ok;
}

std::vector<SqlRow> query(Database& db, std::string_view sql) {
  std::vector<SqlRow> rows;
  EXPECT_EQ(db.exec(sql, {}, &rows), SqlStatus::Ok) << sql << ": " << db.error();
  return rows;
}

// The first column of the first row a plain SQLite connection (the default VFS) reads.
int64_t plain_value(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return v;
}

// The file and its log as they stand now (what a process killed at this moment leaves),
// copied and opened by SQLite alone: it rebuilds the log's index from the frames whose
// checksums hold, so a frame missing or changed drops its commit. The answers of `sql`'s
// first row, after SQLite's own check of the file.
std::vector<int64_t> in_copy(const std::filesystem::path& path, const char* sql) {
  const auto copy = path.parent_path() / "copy.db";
  std::filesystem::remove(copy.string() + "-wal");
  std::filesystem::remove(copy.string() + "-shm");
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(path.string() + "-wal", copy.string() + "-wal");
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  std::vector<int64_t> got;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  if (sqlite3_step(s) == SQLITE_ROW)
    for (int c = 0; c < sqlite3_column_count(s); ++c) got.push_back(sqlite3_column_int64(s, c));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return got;
}

// A scratch file "g.db", shared (false) or held alone (true, --db-exclusive).
class WalBatchFile : public ::testing::TestWithParam<bool> {
 protected:
  bool exclusive() const { return GetParam(); }
  hs::test::TempRunDir dir;
  const std::filesystem::path path = dir.path() / "g.db";
};
INSTANTIATE_TEST_SUITE_P(Modes, WalBatchFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "exclusive" : "shared"; });

TEST_P(WalBatchFile, ACommitsFramesReachTheLogInAFewRunsAndAreInTheFileWhenItReturns) {
  auto db = open_counted(path, exclusive());
  ASSERT_TRUE(db);
  const auto log_bytes = [&] { return std::filesystem::file_size(path.string() + "-wal"); };
  const auto before = log_bytes();
  runs = 0;
  ASSERT_EQ(db->begin(), SqlStatus::Ok);
  ASSERT_EQ(insert(*db, 0, 300), SqlStatus::Ok);
  ASSERT_EQ(db->commit(), SqlStatus::Ok);
  const auto frames = static_cast<int>((log_bytes() - before) / kFrameBytes);
  EXPECT_GE(frames, 300);  // two writes each without the batching
  EXPECT_LE(runs.load(), frames * kFrameBytes / kWalRunBytes + 2) << frames << " frames";
  EXPECT_EQ(in_copy(path, "SELECT COUNT(*), SUM(LENGTH(v)) FROM t"),
            (std::vector<int64_t>{300, 300 * 1200}));

  runs = 0;  // a statement in its own transaction: one run, in the file at once
  const SqlValue one[] = {int64_t{1000}, std::string("one")};
  ASSERT_EQ(db->exec("INSERT INTO t (k, v) VALUES (?, ?)", one), SqlStatus::Ok);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(in_copy(path, "SELECT COUNT(*) FROM t"), (std::vector<int64_t>{301}));
}

TEST(WalBatch, AnotherConnectionSeesEachCommitAtOnce) {
  hs::test::TempRunDir dir;
  const auto path = dir.path() / "g.db";
  auto db = open_counted(path, false);
  ASSERT_TRUE(db);
  sqlite3* other = nullptr;  // SQLite alone, the default VFS
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  int64_t total = 0;
  for (const int64_t rows : {1, 150, 1, 70}) {  // 150 pages: past one run
    ASSERT_EQ(db->begin(), SqlStatus::Ok);
    ASSERT_EQ(insert(*db, total, total + rows), SqlStatus::Ok);
    ASSERT_EQ(db->commit(), SqlStatus::Ok);
    total += rows;
    EXPECT_EQ(plain_value(other, "SELECT COUNT(*) FROM t"), total);
    EXPECT_EQ(plain_value(other, "SELECT SUM(LENGTH(v)) FROM t"), total * 1200);
  }
  // And the other way: what SQLite alone commits, read through the batching VFS.
  ASSERT_EQ(sqlite3_exec(other, "DELETE FROM t WHERE k < 100", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(query(*db, "SELECT COUNT(*) FROM t"), (std::vector<SqlRow>{{total - 100}}));
  sqlite3_close(other);
}

// A game-service process on the same file: each side reads what the other committed
// as soon as the commit (or its answer) is back.
TEST(WalBatch, AnotherProcessSeesEachCommitAtOnce) {
  hs::test::TempRunDir dir;
  const auto path = dir.path() / "g.db";
  hs::test::GameServiceProcess service(path);
  hs::test::LinkClient client(service.port());
  ASSERT_TRUE(client.connected());
  std::string error;
  auto db = open_sqlite_database(path.string(), &error);  // the batching VFS, shared
  ASSERT_TRUE(db) << error;
  const auto wallet = [&](const Gbk& member) {
    const SqlValue key[] = {member};
    std::vector<SqlRow> rows;
    EXPECT_EQ(db->exec("SELECT wallet FROM players WHERE member = ?", key, &rows), SqlStatus::Ok);
    return rows.empty() ? int64_t{-1} : std::get<int64_t>(rows[0][0]);
  };
  for (int i = 0; i < 3; ++i) {
    const Gbk member = std::to_string(10001 + i);
    ASSERT_TRUE(client.send("签到|" + member + "|20002"));
    const Gbk signed_in = client.receive(kBound).value_or("<none>");
    ASSERT_NE(signed_in.find("签到成功"), Gbk::npos) << signed_in;
    EXPECT_GT(wallet(member), 0) << member;

    const int64_t set = 777000 + i;
    const SqlValue row[] = {set, member};
    if (i % 2) {  // in a transaction of its own, or in the statement's
      ASSERT_EQ(db->begin(), SqlStatus::Ok);
      ASSERT_EQ(db->exec("UPDATE players SET wallet = ? WHERE member = ?", row), SqlStatus::Ok);
      ASSERT_EQ(db->commit(), SqlStatus::Ok);
    } else {
      ASSERT_EQ(db->exec("UPDATE players SET wallet = ? WHERE member = ?", row), SqlStatus::Ok);
    }
    ASSERT_TRUE(client.send("查询|" + member + "|20002"));
    const Gbk asked = client.receive(kBound).value_or("<none>");
    EXPECT_NE(asked.find("幻币：" + std::to_string(set)), Gbk::npos) << asked;
  }
}

// A run that cannot be written fails the commit (or the statement in its own
// transaction); nothing of it is kept, and the connection goes on.
TEST_P(WalBatchFile, AFailedWriteFailsTheCommitAndKeepsNothingOfIt) {
  auto db = open_counted(path, exclusive());
  ASSERT_TRUE(db);
  ASSERT_EQ(insert(*db, 0, 5), SqlStatus::Ok);

  ASSERT_EQ(db->begin(), SqlStatus::Ok);
  ASSERT_EQ(insert(*db, 100, 120), SqlStatus::Ok);
  fail = true;
  EXPECT_EQ(db->commit(), SqlStatus::Failed);
  EXPECT_FALSE(db->error().empty());
  const SqlValue lone[] = {int64_t{200}, std::string("lone")};
  EXPECT_EQ(db->exec("INSERT INTO t (k, v) VALUES (?, ?)", lone), SqlStatus::Failed);
  fail = false;
  db->rollback();
  EXPECT_EQ(query(*db, "SELECT COUNT(*) FROM t"), (std::vector<SqlRow>{{int64_t{5}}}));

  ASSERT_EQ(db->begin(), SqlStatus::Ok);
  ASSERT_EQ(insert(*db, 300, 310), SqlStatus::Ok);
  ASSERT_EQ(db->commit(), SqlStatus::Ok);
  EXPECT_EQ(query(*db, "SELECT COUNT(*), SUM(k >= 100 AND k < 300) FROM t"),
            (std::vector<SqlRow>{{int64_t{15}, int64_t{0}}}));
  EXPECT_EQ(in_copy(path, "SELECT COUNT(*), SUM(k >= 100 AND k < 300) FROM t"),
            (std::vector<int64_t>{15, 0}));
}

// A cache of 32 pages: the transaction's pages go to the log before its commit, and
// reading them again within it reads them back from there.
TEST_P(WalBatchFile, ATransactionLargerThanTheCacheReadsBackWhatItSpilled) {
  auto db = open_counted(path, exclusive(), 64);
  ASSERT_TRUE(db);
  const auto log_bytes = [&] { return std::filesystem::file_size(path.string() + "-wal"); };
  const auto before = log_bytes();
  ASSERT_EQ(db->begin(), SqlStatus::Ok);
  ASSERT_EQ(insert(*db, 0, 400), SqlStatus::Ok);
  ASSERT_EQ(db->exec("UPDATE t SET v = REPLACE(v, 'x', 'y') WHERE k % 4 = 0"), SqlStatus::Ok);
  const char* kCheck =
      "SELECT COUNT(*), SUM(LENGTH(v)), SUM(v = REPLACE(v, 'x', 'y')), SUM(k) FROM t";
  const std::vector<SqlRow> expected = {
      {int64_t{400}, int64_t{400 * 1200}, int64_t{100}, int64_t{399 * 400 / 2}}};
  EXPECT_EQ(query(*db, kCheck), expected);
  EXPECT_GT(log_bytes(), before + 200 * kFrameBytes);  // spilled before the commit
  ASSERT_EQ(db->commit(), SqlStatus::Ok);
  EXPECT_EQ(query(*db, kCheck), expected);
  EXPECT_EQ(in_copy(path, kCheck), (std::vector<int64_t>{400, 400 * 1200, 100, 399 * 400 / 2}));
}

// The game-service program with its files held to their size plus 64 KiB (RLIMIT_FSIZE,
// SIGXFSZ ignored: a write beyond fails as on a full disk). Sign-ins of new members one
// after another until several fail; started again without the limit, every member
// answered as signed in has the coins, and every other none.
TEST(WalBatch, AServiceWhoseFilesCannotGrowAnswersAsDoneOnlyWhatTheFileKeeps) {
  ::signal(SIGXFSZ, SIG_IGN);  // inherited by the service
  const std::vector<std::string> kModeArgs[] = {{}, {"--db-exclusive"}};
  for (const auto& mode : kModeArgs) {
    SCOPED_TRACE(mode.empty() ? "shared" : "exclusive");
    hs::test::TempRunDir dir;
    const auto path = dir.path() / "g.db";
    std::vector<std::string> args = {HS_GAME_SERVICE, "--port",  "0",           "--db",
                                     path.string(),   "--rules", HS_GAME_RULES, "--no-console"};
    args.insert(args.end(), mode.begin(), mode.end());
    hs::test::ChildProcess service({.args = args, .err = hs::test::ChildLaunch::Output::Null});
    ASSERT_TRUE(service.wait_lines(1, std::chrono::milliseconds(kBound)));
    const std::string line = service.lines().front(), prefix = "listening 127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    hs::test::LinkClient client(static_cast<uint16_t>(std::stoi(line.substr(prefix.size()))));
    ASSERT_TRUE(client.send("签到|10001|20002"));  // the log exists and holds the schema
    ASSERT_NE(client.receive(kBound).value_or("").find("签到成功"), Gbk::npos);
    const auto largest = std::max(std::filesystem::file_size(path),
                                  std::filesystem::file_size(path.string() + "-wal"));
    const rlimit limit{largest + (64 << 10), largest + (64 << 10)};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

    std::vector<Gbk> done, refused;
    for (int i = 0; i < 2000 && refused.size() < 5; ++i) {
      const Gbk member = std::to_string(200000 + i);
      ASSERT_TRUE(client.send("签到|" + member + "|20002"));
      const auto answer = client.receive(kBound);
      ASSERT_TRUE(answer) << "no answer after " << done.size() << " sign-ins";
      (answer->find("签到成功") != Gbk::npos ? done : refused).push_back(member);
    }
    ASSERT_EQ(refused.size(), 5u);
    ASSERT_GE(done.size(), 5u);
    EXPECT_TRUE(service.running());
    service.kill_now(SIGKILL);

    hs::test::GameServiceProcess again(path);
    hs::test::LinkClient after(again.port());
    for (const auto* members : {&done, &refused}) {
      for (const Gbk& member : *members) {
        ASSERT_TRUE(after.send("查询|" + member + "|20002"));
        const Gbk a = after.receive(kBound).value_or("<none>");
        EXPECT_EQ(a.find("幻币：0\\n") == Gbk::npos, members == &done) << member << ": " << a;
      }
    }
  }
}

}  // namespace
}  // namespace hs::service
