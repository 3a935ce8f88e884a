#include "game.h"

#include <array>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "database_schema.h"
#include "game_play.h"
#include "schema_additions.h"

namespace hs::service {
namespace {

// Written for SQLite and PostgreSQL alike: BIGINT numbers, TEXT bytes.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS players ("
    " member TEXT PRIMARY KEY,"
    " wallet BIGINT NOT NULL DEFAULT 0 CHECK (wallet >= 0),"
    " bank BIGINT NOT NULL DEFAULT 0 CHECK (bank >= 0),"
    " bank_day BIGINT NOT NULL DEFAULT 0,"
    " signed_day BIGINT NOT NULL DEFAULT -1,"
    " streak BIGINT NOT NULL DEFAULT 0,"
    " sign_total BIGINT NOT NULL DEFAULT 0,"
    " loot_day BIGINT NOT NULL DEFAULT -1,"
    " loot_count BIGINT NOT NULL DEFAULT 0,"
    " charm BIGINT NOT NULL DEFAULT 0,"
    " vip_until BIGINT NOT NULL DEFAULT 0,"
    " hp_lost BIGINT NOT NULL DEFAULT 0,"
    " heal_at BIGINT NOT NULL DEFAULT 0,"
    " weapon TEXT NOT NULL DEFAULT '',"
    " boss_at BIGINT NOT NULL DEFAULT 0,"
    " pk_at BIGINT NOT NULL DEFAULT 0,"
    " pk_win BIGINT NOT NULL DEFAULT 0,"
    " pk_loss BIGINT NOT NULL DEFAULT 0,"
    " extra_plots BIGINT NOT NULL DEFAULT 0,"
    " extra_slots BIGINT NOT NULL DEFAULT 0,"
    " fighting_pet TEXT NOT NULL DEFAULT '',"
    " idle_since BIGINT NOT NULL DEFAULT 0,"
    " last_day BIGINT NOT NULL DEFAULT 0,"
    " welfare_day BIGINT NOT NULL DEFAULT -1,"
    " clan TEXT NOT NULL DEFAULT '',"
    " role TEXT NOT NULL DEFAULT '',"
    " pending TEXT NOT NULL DEFAULT '',"
    " pending_target TEXT NOT NULL DEFAULT '',"
    " pending_until BIGINT NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS players_clan ON players (clan)",
    "CREATE TABLE IF NOT EXISTS members (grp TEXT NOT NULL, member TEXT NOT NULL, PRIMARY KEY "
    "(grp, member))",
    "CREATE TABLE IF NOT EXISTS bags (member TEXT NOT NULL, kind TEXT NOT NULL, name TEXT NOT NULL,"
    " n BIGINT NOT NULL CHECK (n > 0), PRIMARY KEY (member, kind, name))",
    "CREATE TABLE IF NOT EXISTS ledger (entry TEXT PRIMARY KEY, amount BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS adventures (member TEXT PRIMARY KEY, place TEXT NOT NULL,"
    " monster TEXT NOT NULL DEFAULT '', monster_hp BIGINT NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS boss (id BIGINT PRIMARY KEY, name TEXT NOT NULL, hp BIGINT NOT "
    "NULL,"
    " max_hp BIGINT NOT NULL, fell_at BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS boss_damage (member TEXT PRIMARY KEY, damage BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS clans (name TEXT PRIMARY KEY, owner TEXT NOT NULL, level BIGINT "
    "NOT NULL,"
    " funds BIGINT NOT NULL CHECK (funds >= 0), declaration TEXT NOT NULL, created BIGINT NOT NULL,"
    " welfare BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS clan_dead (clan TEXT NOT NULL, member TEXT NOT NULL, days BIGINT "
    "NOT NULL,"
    " PRIMARY KEY (clan, member))",
    "CREATE TABLE IF NOT EXISTS plots (member TEXT NOT NULL, plot BIGINT NOT NULL, seed TEXT NOT "
    "NULL,"
    " planted BIGINT NOT NULL, fertilized BIGINT NOT NULL, debugged BIGINT NOT NULL, PRIMARY KEY "
    "(member, plot))",
    "CREATE TABLE IF NOT EXISTS pets (member TEXT NOT NULL, name TEXT NOT NULL, level BIGINT NOT "
    "NULL,"
    " exp BIGINT NOT NULL, PRIMARY KEY (member, name))",
};

// The tables every command writes rows of, keyed on SQLite by their primary key alone
// (WITHOUT ROWID): one B-tree a table instead of a rowid's beside the key's, so a row
// written costs one page, not two, and a commit's log carries fewer. The list is fixed:
// a table added later is made so in its own step.
constexpr const char* kKeyedOnSqlite[] = {"players",
                                          "members",
                                          "bags",
                                          "ledger",
                                          "adventures",
                                          "boss",
                                          "boss_damage",
                                          "clans",
                                          "clan_dead",
                                          "plots",
                                          "pets",
                                          "outbox",
                                          "bank_terms",
                                          "recent_commands",
                                          "stamina",
                                          "daily_rewards",
                                          "clan_donations",
                                          "marriages",
                                          "proposals",
                                          "red_packets",
                                          "red_packet_takers",
                                          "experience"};

// The additions of schema_additions.h that came before SQLite's keyed tables.
constexpr size_t kAdditionsBeforeKeyedTables = 11;
static_assert(std::size(kSchemaAdditions) >= kAdditionsBeforeKeyedTables);

// Each table of kKeyedOnSqlite made again from its own CREATE statement with WITHOUT
// ROWID, its rows copied over (the same columns in the same order), then the index of
// players again. One transaction with the other steps, so a failure changes nothing.
std::vector<std::string> keyed_tables_step() {
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  std::vector<std::string> out;
  for (std::string_view table : kKeyedOnSqlite) {
    std::string_view create;
    auto find = [&](std::span<const char* const> statements) {
      for (std::string_view sql : statements)
        if (sql.starts_with(kCreate) && sql.substr(kCreate.size()).starts_with(table) &&
            sql.substr(kCreate.size() + table.size()).starts_with(" ("))
          create = sql;
    };
    find(kSchema);
    find(kSchemaAdditions);
    if (create.empty()) throw std::logic_error("no CREATE statement for a keyed table");
    const std::string name(table), keyed = name + "_keyed";
    out.push_back("CREATE TABLE " + keyed +
                  std::string(create.substr(kCreate.size() + table.size())) + " WITHOUT ROWID");
    out.push_back("INSERT INTO " + keyed + " SELECT * FROM " + name);
    out.push_back("DROP TABLE " + name);
    out.push_back("ALTER TABLE " + keyed + " RENAME TO " + name);
  }
  out.push_back("CREATE INDEX IF NOT EXISTS players_clan ON players (clan)");
  return out;
}

// The schema's versions (database_schema.h): the tables of release 1.0.5, then each
// statement of schema_additions.h as a step of its own, in its order, then SQLite's
// tables keyed by their primary keys; a step, once released, never changes.
const std::vector<MigrationStep>& migration_steps() {
  static const std::vector<std::string> keyed = keyed_tables_step();
  static const std::vector<const char*> keyed_sql = [] {
    std::vector<const char*> v;
    for (const std::string& sql : keyed) v.push_back(sql.c_str());
    return v;
  }();
  static const std::vector<MigrationStep> steps = [] {
    std::vector<MigrationStep> all = {{"the tables of release 1.0.5", kSchema}};
    for (size_t i = 0; i < std::size(kSchemaAdditions); ++i) {
      // SQLite's keyed tables came after the first kAdditionsBeforeKeyedTables additions:
      // a later addition's step follows it.
      if (i == kAdditionsBeforeKeyedTables)
        all.push_back(
            {"SQLite: tables keyed by their primary keys alone", keyed_sql, Dialect::Sqlite});
      all.push_back(
          {"a table or column of schema_additions.h", std::span(&kSchemaAdditions[i], 1)});
    }
    if (std::size(kSchemaAdditions) == kAdditionsBeforeKeyedTables)
      all.push_back(
          {"SQLite: tables keyed by their primary keys alone", keyed_sql, Dialect::Sqlite});
    return all;
  }();
  return steps;
}

constexpr const char* kBusy = "系统繁忙，请稍后再试";
constexpr const char* kNotOpen = "该功能暂未开放，敬请期待";

void check(SqlStatus s) {
  if (s != SqlStatus::Ok) throw DatabaseFault{s};
}

// Account columns a command may read or write by name.
constexpr std::array kColumns = {
    "wallet",      "bank",         "bank_day",       "signed_day",   "streak",      "sign_total",
    "loot_day",    "loot_count",   "charm",          "vip_until",    "hp_lost",     "heal_at",
    "weapon",      "boss_at",      "pk_at",          "pk_win",       "pk_loss",     "extra_plots",
    "extra_slots", "fighting_pet", "idle_since",     "last_day",     "welfare_day", "clan",
    "role",        "pending",      "pending_target", "pending_until"};

const char* column(const char* name) {
  for (const char* c : kColumns)
    if (std::string_view(c) == name) return c;
  throw DatabaseFault{SqlStatus::Failed};
}

}  // namespace

// ---- Play -----------------------------------------------------------------

Play::Play(Database& db, const GameRules& rules, int64_t now, Random& random,
           const Command& command, std::vector<Gbk>& broadcasts)
    : db(db),
      rules(rules),
      now(now),
      today((now + rules.utc_offset_hours * 3600) / 86400),
      random(random),
      cmd(command),
      me(command.member),
      broadcasts_(broadcasts) {}

void Play::before(std::string_view sql) {
  if (!handler_savepoint_wanted || handler_savepoint_open || sql.starts_with("SELECT ")) return;
  check(db.exec("SAVEPOINT handler"));
  handler_savepoint_open = true;
}
void Play::run(std::string_view sql, Params params) {
  before(sql);
  check(db.exec(sql, std::span<const SqlValue>(params.begin(), params.size())));
}
std::vector<SqlRow> Play::rows(std::string_view sql, Params params) {
  before(sql);
  std::vector<SqlRow> out;
  check(db.exec(sql, std::span<const SqlValue>(params.begin(), params.size()), &out));
  return out;
}
std::optional<SqlRow> Play::row(std::string_view sql, Params params) {
  auto r = rows(sql, params);
  if (r.empty()) return std::nullopt;
  return std::move(r.front());
}
int64_t Play::number(std::string_view sql, Params params, int64_t otherwise) {
  auto r = row(sql, params);
  return r && !r->empty() ? int_of((*r)[0]) : otherwise;
}
Gbk Play::text(std::string_view sql, Params params) {
  auto r = row(sql, params);
  if (!r || r->empty()) return {};
  return text_of((*r)[0]);
}

void Play::ensure(const Gbk& member) {
  run("INSERT INTO players (member) VALUES (?) ON CONFLICT (member) DO NOTHING", {member});
}
int64_t Play::account(const Gbk& member, const char* col) {
  return number(std::string("SELECT ") + column(col) + " FROM players WHERE member = ?", {member});
}
void Play::set_account(const Gbk& member, const char* col, int64_t value) {
  run(std::string("UPDATE players SET ") + column(col) + " = ? WHERE member = ?", {value, member});
}
Gbk Play::account_text(const Gbk& member, const char* col) {
  return text(std::string("SELECT ") + column(col) + " FROM players WHERE member = ?", {member});
}
void Play::set_account_text(const Gbk& member, const char* col, const Gbk& value) {
  run(std::string("UPDATE players SET ") + column(col) + " = ? WHERE member = ?", {value, member});
}

void Play::ledger(const std::string& entry, int64_t amount) {
  if (amount == 0) return;
  run("INSERT INTO ledger (entry, amount) VALUES (?, ?) ON CONFLICT (entry) DO UPDATE SET amount = "
      "ledger.amount + ?",
      {entry + ledger_rows, amount, amount});
}
void Play::coins_created(int64_t amount, const char* source) {
  if (amount > 0) ledger(std::string("coin+") + source, amount);
}

void Play::credit(const Gbk& member, int64_t amount, const char* source) {
  if (amount <= 0) return;
  ensure(member);
  run("UPDATE players SET wallet = wallet + ? WHERE member = ?", {amount, member});
  ledger(std::string("coin+") + source, amount);
}
void Play::debit(const Gbk& member, int64_t amount, const char* sink, const Gbk& short_text) {
  if (amount <= 0) return;
  if (account(member, "wallet") < amount) refuse(short_text);
  run("UPDATE players SET wallet = wallet - ? WHERE member = ?", {amount, member});
  ledger(std::string("coin-") + sink, amount);
}
void Play::move(const Gbk& from, const Gbk& to, int64_t amount, const Gbk& short_text) {
  if (amount <= 0) return;
  if (account(from, "wallet") < amount) refuse(short_text);
  ensure(to);
  // Rows are written in one order (by member) whichever way the coins go, so two
  // transfers between the same members in opposite directions cannot deadlock.
  const auto debit = [&] {
    run("UPDATE players SET wallet = wallet - ? WHERE member = ?", {amount, from});
  };
  const auto credit = [&] {
    run("UPDATE players SET wallet = wallet + ? WHERE member = ?", {amount, to});
  };
  if (from < to) {
    debit();
    credit();
  } else {
    credit();
    debit();
  }
}
void Play::to_clan(const Gbk& member, const Gbk& clan, int64_t amount, const Gbk& short_text) {
  if (account(member, "wallet") < amount) refuse(short_text);
  run("UPDATE players SET wallet = wallet - ? WHERE member = ?", {amount, member});
  run("UPDATE clans SET funds = funds + ? WHERE name = ?", {amount, clan});
}
void Play::from_clan(const Gbk& clan, const Gbk& member, int64_t amount, const Gbk& short_text) {
  if (number("SELECT funds FROM clans WHERE name = ?", {clan}) < amount) refuse(short_text);
  ensure(member);
  run("UPDATE clans SET funds = funds - ? WHERE name = ?", {amount, clan});
  run("UPDATE players SET wallet = wallet + ? WHERE member = ?", {amount, member});
}
void Play::clan_sink(const Gbk& clan, int64_t amount, const char* sink, const Gbk& short_text) {
  if (number("SELECT funds FROM clans WHERE name = ?", {clan}) < amount) refuse(short_text);
  run("UPDATE clans SET funds = funds - ? WHERE name = ?", {amount, clan});
  ledger(std::string("coin-") + sink, amount);
}

int64_t Play::count(const Gbk& member, const char* kind, const Gbk& name) {
  return number("SELECT n FROM bags WHERE member = ? AND kind = ? AND name = ?",
                {member, std::string(kind), name});
}
void Play::give(const Gbk& member, const char* kind, const Gbk& name, int64_t n,
                const char* source) {
  if (n <= 0) return;
  run("INSERT INTO bags (member, kind, name, n) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (member, kind, name) DO UPDATE SET n = bags.n + ?",
      {member, std::string(kind), name, n, n});
  ledger(std::string("item+") + source, n);
}
void Play::take(const Gbk& member, const char* kind, const Gbk& name, int64_t n, const char* sink,
                const Gbk& short_text) {
  const int64_t have = count(member, kind, name);
  if (n <= 0 || have < n) refuse(short_text);
  if (have == n)
    run("DELETE FROM bags WHERE member = ? AND kind = ? AND name = ?",
        {member, std::string(kind), name});
  else
    run("UPDATE bags SET n = n - ? WHERE member = ? AND kind = ? AND name = ?",
        {n, member, std::string(kind), name});
  ledger(std::string("item-") + sink, n);
}
void Play::pet_born(const Gbk& member, const Gbk& name) {
  run("INSERT INTO pets (member, name, level, exp) VALUES (?, ?, 1, 0)", {member, name});
  ledger("pet+捕捉宠物", 1);
}
void Play::pet_gone(const Gbk& member, const Gbk& name) {
  run("DELETE FROM pets WHERE member = ? AND name = ?", {member, name});
  ledger("pet-宠物放生", 1);
}

void Play::broadcast(const char* type, const Gbk& text) {
  const Gbk message = Gbk(type) + "|" + text;
  run("INSERT INTO outbox (id, message) SELECT COALESCE(MAX(id), 0) + 1, ? FROM outbox", {message});
  // The outbox keeps the last broadcasts only: a process further behind has been down.
  run("DELETE FROM outbox WHERE id <= (SELECT MAX(id) FROM outbox) - ?", {Game::kOutboxKept});
  broadcasts_.push_back(message);
}
// A statement still on its way may have failed: that failure comes first, as it would
// have had the statement been waited for.
void Play::refuse(const Gbk& text) {
  check(db.flush());
  throw Refusal{text};
}
int64_t Play::roll(int64_t low, int64_t high) {
  if (high <= low) return low;
  const uint64_t span = static_cast<uint64_t>(high - low) + 1;
  if (span > 0xffffffffu)
    return low + static_cast<int64_t>(random.unit() * static_cast<double>(span));
  return low + random.below(static_cast<uint32_t>(span));
}

// ---- shared helpers ---------------------------------------------------------

Gbk to_text(int64_t v) { return std::to_string(v); }

int64_t int_of(const SqlValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* t = std::get_if<std::string>(&v)) return text_to_int(*t);
  return 0;
}
Gbk text_of(const SqlValue& v) {
  if (const auto* t = std::get_if<std::string>(&v)) return *t;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return {};
}

std::optional<int64_t> amount_of(GbkView t) {
  if (t.empty() || t.size() > 13 || !is_decimal_number(t)) return std::nullopt;
  const int64_t v = std::stoll(std::string(t));
  if (v < 1 || v > kMaxAmount) return std::nullopt;
  return v;
}

bool is_account_number(GbkView t) { return !t.empty() && t.size() <= 20 && is_decimal_number(t); }

Gbk target_of(Play& p, GbkView text, const Gbk& format, const Gbk& self, bool played) {
  if (!is_account_number(text)) p.refuse(format);
  const size_t first = text.find_first_not_of('0');
  if (first == GbkView::npos) p.refuse(format);
  const Gbk who(text.substr(first));
  if (!self.empty() && who == p.me) p.refuse(self);
  if (played && !p.row("SELECT 1 FROM players WHERE member = ?", {who})) p.refuse(kNotStarted);
  return who;
}

int64_t coins_of(Play& p, GbkView text, const Gbk& format) {
  if (text.empty() || !is_decimal_number(text)) p.refuse(format);
  const size_t first = text.find_first_not_of('0');
  if (first == GbkView::npos) p.refuse(format);
  if (text.size() - first > 13 || std::stoll(std::string(text.substr(first))) > kMaxAmount)
    p.refuse("幻币数量超出上限！单次最多" + to_text(kMaxAmount) + "幻币");
  return std::stoll(std::string(text.substr(first)));
}

int64_t page_of(GbkView text) {
  if (text.size() > 6 || !is_decimal_number(text)) return text.empty() ? 1 : 100000;
  const int64_t p = text_to_int(text);
  return p < 1 ? 1 : p > 100000 ? 100000 : p;
}

NameCount name_and_count(Play& p, GbkView argument, const Gbk& refusal) {
  const std::vector<Gbk> f = split(argument, "*");
  if (f.empty() || f.size() > 2 || f[0].empty()) p.refuse(refusal);
  int64_t n = 1;
  if (f.size() == 2) {
    const auto a = amount_of(f[1]);
    if (!a || *a > kMaxCount) p.refuse(kCountRefusal);
    n = *a;
  }
  return {f[0], n};
}

Gbk shown(GbkView text) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t step = static_cast<unsigned char>(text[end]) >= 0x81 ? 2 : 1;
    if (end + step > 20 || end + step > text.size()) break;
    end += step;
  }
  return Gbk(text.substr(0, end)) + (end < text.size() ? "…" : "");
}

Gbk duration_text(int64_t s) {
  if (s < 0) s = 0;
  const int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60, sec = s % 60;
  Gbk out;
  if (d) out += to_text(d) + "天";
  if (h) out += to_text(h) + "小时";
  if (m) out += to_text(m) + "分";
  if (!d && !h && (sec || out.empty())) out += to_text(sec) + "秒";
  return out;
}

std::span<const MigrationStep> game_migrations() { return migration_steps(); }

// ---- Game -------------------------------------------------------------------

Game::Game(std::unique_ptr<Database> db, std::shared_ptr<const GameRules> rules, GameClock& clock,
           Random& random, Broadcast broadcast)
    : db_(std::move(db)),
      rules_(std::move(rules)),
      clock_(clock),
      random_(random),
      broadcast_(std::move(broadcast)) {}

std::unique_ptr<Game> Game::open(std::unique_ptr<Database> db,
                                 std::shared_ptr<const GameRules> rules, GameClock& clock,
                                 Random& random, Broadcast broadcast, std::string* error) {
  if (!db || !rules) {
    if (error) *error = "no database or rules";
    return nullptr;
  }
  const Migration schema = migrate(*db, migration_steps(), kMaxTries);
  if (!schema.ok) {
    if (error) *error = schema.error;
    return nullptr;
  }
  carry_over_accounts(*db);
  std::vector<SqlRow> last;
  if (db->exec("SELECT CAST(COALESCE(MAX(id), 0) AS BIGINT) FROM outbox", {}, &last) !=
          SqlStatus::Ok ||
      last.empty()) {
    if (error) *error = db->error();
    return nullptr;
  }
  auto game = std::unique_ptr<Game>(
      new Game(std::move(db), std::move(rules), clock, random, std::move(broadcast)));
  game->sent_up_to_ = int_of(last[0][0]);  // what was broadcast before the start is old news
  return game;
}

// A file of the earlier service kept wallets and deposits in "accounts": they move into
// "players" once, counted in the ledger as carried over. The table is looked for first,
// so a database without it logs no error: in the SQL catalogue on PostgreSQL, in
// sqlite_master on SQLite (which has no catalogue schema; that statement fails quietly).
void Game::carry_over_accounts(Database& db) {
  std::vector<SqlRow> rows;
  if (db.exec("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'accounts' AND "
              "table_schema = current_schema()",
              {}, &rows) != SqlStatus::Ok) {
    rows.clear();
    if (db.exec("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'accounts'", {},
                &rows) != SqlStatus::Ok)
      return;
  }
  if (rows.empty() || int_of(rows[0][0]) == 0) return;
  if (db.begin() != SqlStatus::Ok) return;
  const SqlValue entry[] = {Gbk("coin+迁移")};
  if (db.exec(
          "INSERT INTO players (member, wallet, bank) SELECT member, wallet, bank FROM accounts") ==
          SqlStatus::Ok &&
      db.exec("INSERT INTO ledger (entry, amount) SELECT ?, CAST(COALESCE(SUM(wallet + bank), 0) "
              "AS BIGINT) FROM accounts",
              entry) == SqlStatus::Ok &&
      db.exec("DROP TABLE accounts") == SqlStatus::Ok && db.commit() == SqlStatus::Ok)
    return;
  db.rollback();
}

Game::Balance Game::balance(const Gbk& member) {
  std::vector<SqlRow> rows;
  const SqlValue p[] = {member};
  if (db_->exec("SELECT wallet, bank FROM players WHERE member = ?", p, &rows) != SqlStatus::Ok ||
      rows.empty())
    return {};
  return {int_of(rows[0][0]), int_of(rows[0][1])};
}

std::optional<Game::Books> Game::books() {
  const char* const kSums[] = {
      "SELECT CAST(COALESCE(SUM(CASE WHEN entry LIKE 'coin+%' THEN amount ELSE 0 - amount END), 0) "
      "AS BIGINT) "
      "FROM ledger WHERE entry LIKE 'coin%'",
      "SELECT CAST(COALESCE(SUM(wallet + bank), 0) AS BIGINT) FROM players",
      "SELECT CAST(COALESCE(SUM(funds), 0) AS BIGINT) FROM clans",
      "SELECT CAST(COALESCE(SUM(coins), 0) AS BIGINT) FROM red_packets",
      "SELECT CAST(COALESCE(SUM(CASE WHEN entry LIKE 'item+%' THEN amount ELSE 0 - amount END), 0) "
      "AS BIGINT) "
      "FROM ledger WHERE entry LIKE 'item%'",
      "SELECT CAST(COALESCE(SUM(n), 0) AS BIGINT) FROM bags",
      "SELECT CAST(COALESCE(SUM(CASE WHEN entry LIKE 'pet+%' THEN amount ELSE 0 - amount END), 0) "
      "AS BIGINT) "
      "FROM ledger WHERE entry LIKE 'pet%'",
      "SELECT CAST(COUNT(*) AS BIGINT) FROM pets",
  };
  int64_t v[std::size(kSums)] = {};
  if (db_->begin() != SqlStatus::Ok) return std::nullopt;
  for (size_t i = 0; i < std::size(kSums); ++i) {
    std::vector<SqlRow> rows;
    if (db_->exec(kSums[i], {}, &rows) != SqlStatus::Ok || rows.empty()) {
      db_->rollback();
      return std::nullopt;
    }
    v[i] = int_of(rows[0][0]);
  }
  db_->rollback();
  return Books{v[0], v[1] + v[2] + v[3], v[4], v[5], v[6], v[7]};
}

namespace {

// Each part's handler table, by the part the catalogue gives a command.
struct PartHandlers {
  GamePart part;
  std::span<const CommandHandler> (*handlers)();
};
constexpr PartHandlers kParts[] = {
    {GamePart::Economy, economy_handlers},     {GamePart::Shop, shop_handlers},
    {GamePart::Adventure, adventure_handlers}, {GamePart::Clan, clan_handlers},
    {GamePart::Farm, farm_handlers},           {GamePart::Pets, pet_handlers},
    {GamePart::Social, social_handlers},
};

}  // namespace

Handler handler_of(GbkView name) {
  const GameCommand* command = find_game_command(name);
  if (!command) return nullptr;
  for (const PartHandlers& part : kParts) {
    if (part.part != command->part) continue;
    for (const CommandHandler& h : part.handlers())
      if (name == h.name.c_str()) return h.run;
  }
  return nullptr;
}

namespace {

// The same command of the same member in the same group, played from another robot
// within the rules' time: one message that two robots forwarded. Otherwise the command's
// row is written as this robot's, now. The row of this text alone is looked up (a point
// read, which also brings its page for the write); a row gone stale is taken over here,
// those of other texts are swept now and then (sweep_recent_commands). A statement with
// RETURNING would make it one, but costs SQLite more than the two.
bool forwarded_twice(Play& p, int64_t window) {
  const Gbk text = p.cmd.name + "|" + p.cmd.argument;
  if (const auto seen =
          p.row("SELECT robot, at FROM recent_commands WHERE grp = ? AND member = ? AND text = ?",
                {p.cmd.group, p.me, text})) {
    const int64_t ago = p.now - int_of((*seen)[1]);
    if (text_of((*seen)[0]) != p.cmd.robot && ago >= 0 && ago <= window) return true;
  }
  p.run(
      "INSERT INTO recent_commands (grp, member, text, robot, at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (grp, member, text) DO UPDATE SET robot = excluded.robot, at = excluded.at",
      {p.cmd.group, p.me, text, p.cmd.robot, p.now});
  return false;
}

// Every command marks its member as seen in its group today. The player's row is
// written (and on PostgreSQL locked) only when it is new or was last seen on another
// day: an upsert would lock it at every command, and two processes touching two members
// in opposite orders would deadlock. (Reading the row first saves nothing: the first
// statement on a member pays for fetching its page, whichever it is.)
void touch(Play& p) {
  p.run("INSERT INTO players (member, last_day) VALUES (?, ?) ON CONFLICT (member) DO NOTHING",
        {p.me, p.today});
  p.run("INSERT INTO members (grp, member) VALUES (?, ?) ON CONFLICT (grp, member) DO NOTHING",
        {p.cmd.group, p.me});
  p.run("UPDATE players SET last_day = ? WHERE member = ? AND last_day <> ?",
        {p.today, p.me, p.today});
}

// A command of a round whose transaction can no longer be brought back to before it.
struct RoundSpoiled {};

// The handler under a savepoint of its own inside the command's: a refusal undoes its
// changes and broadcasts and gains no experience, and answers its text, while the
// command's duplicate check and visit stay (they ran once, before it).
// The savepoint is opened at the handler's first write (Play::before): most refusals
// come before one, and a command that only reads needs none.
Gbk handled(Play& p, Handler handler, Database& db, std::vector<Gbk>& broadcasts) {
  p.handler_savepoint_wanted = true;
  try {
    Gbk out = handler(p);
    p.handler_savepoint_wanted = false;
    gain_experience(p);
    if (p.handler_savepoint_open) check(db.exec("RELEASE handler"));
    return out;
  } catch (const Refusal& r) {
    if (p.handler_savepoint_open) {
      check(db.exec("ROLLBACK TO handler"));
      check(db.exec("RELEASE handler"));
    }
    broadcasts.clear();
    return r.text;
  }
}

// Where a command's changes are kept: a transaction of its own, or a savepoint in the
// round's transaction.
struct CommandScope {
  Database& db;
  bool nested;
  SqlStatus open() { return nested ? db.exec("SAVEPOINT command") : db.begin(); }
  SqlStatus keep() { return nested ? db.exec("RELEASE command") : db.commit(); }
  // Undoes the command; throws RoundSpoiled when its savepoint is gone with the round.
  void undo() {
    if (!nested) return db.rollback();
    if (db.exec("ROLLBACK TO command") != SqlStatus::Ok || db.exec("RELEASE command") != SqlStatus::Ok)
      throw RoundSpoiled{};
  }
};

}  // namespace

std::optional<Gbk> Game::answer(const Command& c) {
  if (!is_account_number(c.member) || !is_account_number(c.group)) return std::nullopt;
  if (!in_round_) sweep_recent_commands();
  if (in_round_ && !open_round_transaction()) return std::nullopt;  // played again later
  std::vector<Gbk> broadcasts;
  std::optional<Gbk> text;
  ++counts_.commands;
  try {
    text = play(c, broadcasts);
  } catch (const RoundSpoiled&) {
    visits_.in_round.clear();
    db_->rollback();
    round_open_ = false;
    round_spoiled_ = true;
    sent_up_to_ = sent_before_round_;
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  if (*text == kBusy) ++counts_.busy;
  if (!broadcasts.empty()) follow_broadcasts();
  return "[@" + c.member + "]" + *text;
}

void Game::pause_between_tries(std::function<void(int64_t us)> wait) { pause_ = std::move(wait); }

// Outside a transaction, on its own: a failure (the file busy) waits for the next time.
// A command's own row gone stale is taken over by its next play (forwarded_twice).
void Game::sweep_recent_commands() {
  const int64_t now = clock_.now();
  if (now < next_sweep_ && now >= next_sweep_ - kRecentSweepSeconds) return;
  next_sweep_ = now + kRecentSweepSeconds;
  const SqlValue oldest[] = {now - rules_->duplicate_seconds};
  db_->exec("DELETE FROM recent_commands WHERE at < ?", oldest);
}

void Game::tidy() {
  sweep_recent_commands();
  db_->tidy();
}

void Game::keep_own_ledger_rows() {
  ledger_rows_ = "#";
  for (int i = 0; i < 4; ++i) ledger_rows_ += std::to_string(random_.below(1000));
}

void Game::Visits::keep(std::string key, int64_t on) {
  if (on != day || kept.size() >= kVisitsKept) kept.clear();
  day = on;
  kept.insert(std::move(key));
}

// A visit kept now, or with its round.
void Game::remember_visit(std::string key, int64_t day) {
  if (in_round_)
    visits_.in_round.emplace_back(std::move(key), day);
  else
    visits_.keep(std::move(key), day);
}

void Game::begin_round() {
  visits_.in_round.clear();
  in_round_ = true;
  round_open_ = false;
  round_spoiled_ = false;
}

bool Game::open_round_transaction() {
  if (round_spoiled_) return false;
  if (round_open_) return true;
  if (db_->begin() != SqlStatus::Ok) {
    db_->rollback();
    round_spoiled_ = true;
    return false;
  }
  round_open_ = true;
  sent_before_round_ = sent_up_to_;
  return true;
}

bool Game::end_round() {
  in_round_ = false;
  const bool spoiled = round_spoiled_, open = round_open_;
  round_open_ = round_spoiled_ = false;
  if (!spoiled && !open) return true;  // no command in it
  ++counts_.rounds;
  std::vector<std::pair<std::string, int64_t>> visits;
  visits.swap(visits_.in_round);
  if (!spoiled && db_->commit() == SqlStatus::Ok) {
    for (auto& [key, day] : visits) visits_.keep(std::move(key), day);
    return true;
  }
  db_->rollback();
  sent_up_to_ = sent_before_round_;
  ++counts_.rounds_undone;
  return false;
}

size_t Game::follow_broadcasts() {
  if (!broadcast_) return 0;
  std::vector<SqlRow> rows;
  const SqlValue after[] = {sent_up_to_};
  if (db_->exec("SELECT id, message FROM outbox WHERE id > ? ORDER BY id", after, &rows) !=
      SqlStatus::Ok)
    return 0;  // tried again at the next turn
  for (const auto& r : rows) {
    sent_up_to_ = int_of(r[0]);
    broadcast_(text_of(r[1]));
  }
  return rows.size();
}

// One transaction a command (a savepoint in a round's): the duplicate check, the visit,
// then the handler under a savepoint of its own, which a refusal rolls back alone.
std::optional<Gbk> Game::play(const Command& c, std::vector<Gbk>& broadcasts) {
  const Handler handler = handler_of(c.name);
  const int64_t now = clock_.now();
  CommandScope scope{*db_, in_round_};
  int64_t pause_us = kFirstPauseUs;
  const int64_t tries = pause_ ? 4 * kMaxTries : kMaxTries;
  for (int attempt = 0; attempt < tries; ++attempt) {
    broadcasts.clear();
    Play p(*db_, *rules_, now, random_, c, broadcasts);
    p.ledger_rows = ledger_rows_;
    try {
      check(scope.open());
      if (!c.robot.empty() && rules_->duplicate_seconds > 0 &&
          forwarded_twice(p, rules_->duplicate_seconds)) {
        scope.undo();
        return std::nullopt;  // answered through the robot it came from first
      }
      std::string visit = c.group + "|" + c.member;
      const bool visited = visits_.day == p.today && visits_.kept.contains(visit);
      if (!visited) touch(p);
      Gbk out = handler ? handled(p, handler, *db_, broadcasts) : Gbk(kNotOpen);
      check(scope.keep());
      if (!visited) remember_visit(std::move(visit), p.today);
      return out;
    } catch (const DatabaseFault& f) {
      // A retry inside a round's transaction is the whole round's to make.
      if (scope.nested && f.status == SqlStatus::Retry) throw RoundSpoiled{};
      scope.undo();
      if (f.status != SqlStatus::Retry) break;
      ++counts_.retries;
      if (pause_) {
        pause_(1 + random_.below(static_cast<uint32_t>(pause_us)));
        pause_us = std::min(2 * pause_us, kLongestPauseUs);
      }
    } catch (const std::exception&) {  // out of memory and the like: this command only
      scope.undo();
      break;
    }
  }
  broadcasts.clear();
  return Gbk(kBusy);
}

Answerer game_answerer(std::shared_ptr<Game> game) {
  return [game](const Command& c) { return game->answer(c); };
}

RoundHooks game_rounds(std::shared_ptr<Game> game) {
  return {[game] { game->begin_round(); }, [game] { return game->end_round(); },
          [game] { game->tidy(); }};
}

}  // namespace hs::service
