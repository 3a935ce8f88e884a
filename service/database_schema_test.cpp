// The game database's schema versions on a SQLite file and on a real PostgreSQL server:
// the fixture of a release's database (tests/fixtures/make_game_db.sh) opened with one
// more step that adds a column, its data intact; a failing step that leaves the database
// as it was; and a database of a newer version refused, unwritten, by the game itself.
#include "database_schema.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#include "fakes.h"
#include "game_test_support.h"
#include "postgres_database.h"
#include "postgres_server.h"
#include "sqlite_database.h"

namespace hs::service {
namespace {

constexpr const char* kTables[] = {"players",    "members", "bags",        "ledger",
                                   "adventures", "boss",    "boss_damage", "clans",
                                   "clan_dead",  "plots",   "pets"};

struct Store {
  const char* name;
  bool postgres;
};

class Schema : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    static std::atomic<int> count{0};
    const std::string name = "schema" + std::to_string(::getpid()) + "_" + std::to_string(++count);
    place_ = GetParam().postgres ? hs::test::PostgresServer::shared().create_database(name)
                                 : (dir_.path() / (name + ".db")).string();
    db_ = open();
    ASSERT_TRUE(db_);
  }
  std::unique_ptr<Database> open() {
    std::string error;
    auto db = GetParam().postgres ? open_postgres_database(place_, &error)
                                  : open_sqlite_database(place_, &error);
    EXPECT_TRUE(db) << error;
    return db;
  }
  // The release's database: its dump's statements (texts as GBK bytes).
  void load_fixture() {
    std::ifstream in(std::string(HS_SOURCE_DIR) + "/tests/fixtures/game-db-1.0.5.sql",
                     std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(dump.empty());
    ASSERT_EQ(db_->begin(), SqlStatus::Ok);
    for (size_t at = 0, end; (end = dump.find(";\n", at)) != std::string::npos; at = end + 2) {
      const std::string sql = dump.substr(at, end - at);
      if (sql.starts_with("PRAGMA") || sql.starts_with("BEGIN") || sql.starts_with("COMMIT"))
        continue;
      ASSERT_EQ(db_->exec(sql), SqlStatus::Ok) << sql << ": " << db_->error();
    }
    ASSERT_EQ(db_->commit(), SqlStatus::Ok);
  }
  std::vector<SqlRow> rows(std::string_view sql) {
    std::vector<SqlRow> out;
    EXPECT_EQ(db_->exec(sql, {}, &out), SqlStatus::Ok) << sql << ": " << db_->error();
    return out;
  }
  // Every row of every table of the release, in one order.
  std::vector<std::vector<SqlRow>> snapshot() {
    std::vector<std::vector<SqlRow>> all;
    for (const char* t : kTables)
      all.push_back(rows(std::string("SELECT * FROM ") + t + " ORDER BY 1, 2"));
    return all;
  }
  // A SQLite database's bytes, its write-ahead log's included ("" for PostgreSQL).
  std::string file_bytes() {
    if (GetParam().postgres) return "";
    std::string all;
    for (const std::string& f : {place_, place_ + "-wal"}) {
      std::ifstream in(f, std::ios::binary);
      all +=
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) + "|";
    }
    return all;
  }
  int64_t version() {
    auto r = rows("SELECT version FROM schema_version");
    return r.size() == 1 ? std::get<int64_t>(r[0][0]) : -1;
  }

  hs::test::TempRunDir dir_;
  std::string place_;
  std::unique_ptr<Database> db_;
};

// The game's steps and one of a later release.
constexpr const char* kAddTitle[] = {
    "ALTER TABLE players ADD COLUMN title TEXT NOT NULL DEFAULT ''"};
constexpr const char* kBroken[] = {"ALTER TABLE nowhere ADD COLUMN x BIGINT"};
std::vector<MigrationStep> with(std::initializer_list<MigrationStep> later) {
  std::vector<MigrationStep> steps(game_migrations().begin(), game_migrations().end());
  steps.insert(steps.end(), later);
  return steps;
}
const int64_t kGameVersion = static_cast<int64_t>(game_migrations().size());

TEST_P(Schema, ReleaseDatabaseTakesALaterColumnWithItsDataIntact) {
  load_fixture();
  const auto before = snapshot();
  ASSERT_EQ(before[0].size(), 2u);  // the fixture's two players

  const auto steps = with({{"players' titles", kAddTitle}});
  const Migration m = migrate(*db_, steps, 3);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.from, 0);  // the release had no versions
  EXPECT_EQ(m.to, kGameVersion + 1);
  EXPECT_EQ(version(), kGameVersion + 1);

  auto after = snapshot();
  for (SqlRow& player : after[0]) {
    EXPECT_EQ(player.back(), SqlValue(std::string()));  // the new column, at its default
    player.pop_back();
  }
  EXPECT_EQ(after, before);

  // At its version: nothing to do, nothing changed.
  const Migration again = migrate(*db_, steps, 3);
  EXPECT_TRUE(again.ok && again.from == again.to && again.to == kGameVersion + 1) << again.error;
}

TEST_P(Schema, AFailingStepLeavesTheDatabaseAsItWas) {
  load_fixture();
  const auto before = snapshot();
  const Migration m = migrate(*db_, with({{"players' titles", kAddTitle}, {"broken", kBroken}}), 3);
  EXPECT_FALSE(m.ok);
  EXPECT_NE(m.error.find("schema step " + std::to_string(kGameVersion + 2) + " (broken)"),
            std::string::npos)
      << m.error;
  EXPECT_EQ(snapshot(), before);  // no column added, no version written
  std::vector<SqlRow> out;
  EXPECT_NE(db_->exec("SELECT version FROM schema_version", {}, &out), SqlStatus::Ok);
}

TEST_P(Schema, NewerDatabaseIsRefusedByTheGameAndNotWritten) {
  load_fixture();
  ASSERT_TRUE(migrate(*db_, with({{"players' titles", kAddTitle}}), 3).ok);
  const auto before = snapshot();
  const std::string bytes_before = file_bytes();

  test::SetClock clock;
  test::SeededRandom random(1);
  std::string error;
  auto game = Game::open(open(), test::shipped_rules(), clock, random, {}, &error);
  EXPECT_FALSE(game);
  EXPECT_EQ(error, "the game's database is at schema version " + std::to_string(kGameVersion + 1) +
                       ", newer than this game-service knows (" + std::to_string(kGameVersion) +
                       "): it was made by a later release; start that release, or restore a "
                       "backup. Nothing was written");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(version(), kGameVersion + 1);
  EXPECT_EQ(file_bytes(), bytes_before);
}

// A row in each table that came after the release, as the game writes them.
constexpr const char* kLaterRows[] = {
    "INSERT INTO outbox (id, message) VALUES (1, 'hello')",
    "INSERT INTO bank_terms (member, since) VALUES ('10001', 1700000000)",
    "INSERT INTO recent_commands (grp, member, text, robot, at) VALUES ('20002', '10001', "
    "'check|', 'r1', 1700000000)",
    "INSERT INTO stamina (member, points, at) VALUES ('10001', 3, 1700000000)",
    "INSERT INTO daily_rewards (member, day, coins) VALUES ('10001', 19000, 50)",
    "INSERT INTO clan_donations (clan, member, amount) VALUES ('c', '10001', 7)",
    "INSERT INTO marriages (member, spouse, since) VALUES ('10001', '10002', 1700000000)",
    "INSERT INTO proposals (target, proposer, until) VALUES ('10003', '10001', 1700000500)",
    "INSERT INTO red_packets (id, grp, sender, coins, shares, until) VALUES (4, '20002', "
    "'10001', 90, 3, 1700000900)",
    "INSERT INTO red_packet_takers (id, member) VALUES (4, '10002')",
    "INSERT INTO experience (member, exp) VALUES ('10001', 12)",
};
constexpr const char* kLaterTables[] = {
    "outbox",        "bank_terms",        "recent_commands", "stamina",
    "daily_rewards", "clan_donations",    "marriages",       "proposals",
    "red_packets",   "red_packet_takers", "experience"};

// A database made by the schema before SQLite's keyed tables, with rows in every table,
// takes the last step: on SQLite every table is then keyed by its primary key alone
// (WITHOUT ROWID), on PostgreSQL nothing changes but the version; every row is kept,
// and the game plays on it.
TEST_P(Schema, DatabaseOfTheSchemaBeforeTakesSqliteKeyedTablesWithEveryRow) {
  load_fixture();
  const auto all = game_migrations();
  const auto keyed =
      std::find_if(all.begin(), all.end(), [](const MigrationStep& s) { return s.only; });
  ASSERT_NE(keyed, all.end());
  const auto before_keyed = static_cast<size_t>(keyed - all.begin());
  ASSERT_TRUE(migrate(*db_, all.first(before_keyed), 3).ok);
  ASSERT_EQ(db_->begin(), SqlStatus::Ok);
  for (const char* sql : kLaterRows) ASSERT_EQ(db_->exec(sql), SqlStatus::Ok) << sql;
  ASSERT_EQ(db_->commit(), SqlStatus::Ok);
  auto every_row = [&] {
    auto rows_of = snapshot();
    for (const char* t : kLaterTables)
      rows_of.push_back(rows(std::string("SELECT * FROM ") + t + " ORDER BY 1, 2"));
    return rows_of;
  };
  const auto before = every_row();

  const Migration m = migrate(*db_, all, 3);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.from, static_cast<int64_t>(before_keyed));
  EXPECT_EQ(version(), kGameVersion);
  EXPECT_EQ(every_row(), before);
  if (!GetParam().postgres) {
    const auto plain = rows(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'schema_version' AND "
        "sql NOT LIKE '%WITHOUT ROWID'");
    EXPECT_TRUE(plain.empty()) << std::get<std::string>(plain[0][0]);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = "
                   "'players_clan'"),
              std::vector<SqlRow>{{int64_t{1}}});
  }
  // The constraints came along: a wallet below zero is still refused.
  EXPECT_NE(db_->exec("UPDATE players SET wallet = -1"), SqlStatus::Ok);

  test::SetClock clock;
  test::SeededRandom random(1);
  std::string error;
  auto game = Game::open(std::move(db_), test::shipped_rules(), clock, random, {}, &error);
  ASSERT_TRUE(game) << error;
  const auto books = game->books();
  ASSERT_TRUE(books);
  ASSERT_TRUE(game->answer({"签到", "10001", "20002", ""}));
  const auto after = game->books();
  ASSERT_TRUE(after);
  EXPECT_GT(after->coins, books->coins);
  EXPECT_EQ(after->coin_ledger - books->coin_ledger, after->coins - books->coins);
}

TEST_P(Schema, GameOpensAFreshDatabaseAtItsVersion) {
  test::SetClock clock;
  test::SeededRandom random(1);
  std::string error;
  auto game = Game::open(open(), test::shipped_rules(), clock, random, {}, &error);
  ASSERT_TRUE(game) << error;
  EXPECT_EQ(version(), kGameVersion);
}

INSTANTIATE_TEST_SUITE_P(Stores, Schema,
                         ::testing::Values(Store{"SQLite", false}, Store{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hs::service
