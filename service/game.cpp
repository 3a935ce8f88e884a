#include "game.h"

#include <sqlite3.h>

#include <ctime>
#include <vector>

#include "base/text.h"

namespace hs::service {
namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS accounts (
  member TEXT PRIMARY KEY,
  wallet INTEGER NOT NULL DEFAULT 0 CHECK (wallet >= 0),
  bank INTEGER NOT NULL DEFAULT 0 CHECK (bank >= 0),
  signed_on TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS members (
  grp TEXT NOT NULL,
  member TEXT NOT NULL,
  PRIMARY KEY (grp, member)
);
)";

// Answers, with "[@member]" in front; the host shows it as a mention.
constexpr const char* kNotOpen = "该功能暂未开放，敬请期待";
constexpr const char* kBusy = "系统繁忙，请稍后再试";

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& bind(int i, std::string_view text) {
    sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  int64_t int_at(int col) { return sqlite3_column_int64(s_, col); }
  std::string text_at(int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, sqlite3_column_bytes(s_, col)) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// BEGIN IMMEDIATE takes the write lock at once, so two writers never both read a
// balance and then both spend it; left without commit() it rolls back.
class Tx {
 public:
  explicit Tx(sqlite3* db) : db_(db) { ok_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
  ~Tx() {
    if (ok_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool ok() const { return ok_; }
  bool commit() {
    if (!ok_) return false;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    ok_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool ok_ = false;
};

bool is_number(GbkView t) { return !t.empty() && t.size() <= 20 && is_decimal_number(t); }

// A positive or zero amount written in decimal digits only, at most kMaxAmount.
std::optional<int64_t> amount_of(GbkView t) {
  if (t.empty() || t.size() > 13 || !is_decimal_number(t)) return std::nullopt;
  const int64_t v = std::stoll(std::string(t));
  if (v > Game::kMaxAmount) return std::nullopt;
  return v;
}

std::string local_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

Gbk to_text(int64_t v) { return std::to_string(v); }

void ensure_account(sqlite3* db, GbkView member) {
  Stmt(db, "INSERT OR IGNORE INTO accounts (member) VALUES (?)").bind(1, member).step();
}

}  // namespace

const Game::Rule Game::kRules[] = {
    {"签到", &Game::sign_in},     {"查询", &Game::query},       {"转账", &Game::transfer},
    {"银行存款", &Game::deposit}, {"银行取款", &Game::withdraw}, {"幻币排行", &Game::rank},
};

std::unique_ptr<Game> Game::open(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    if (error) *error = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 10000);
  // With the write-ahead log every transaction is whole on disk or absent, also when
  // the process is killed; NORMAL leaves out only the fsync that guards a power cut.
  const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  char* msg = nullptr;
  if (sqlite3_exec(db, setup, nullptr, nullptr, &msg) != SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
    if (error) *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<Game>(new Game(db));
}

Game::Game(sqlite3* db) : db_(db), today_(local_date) {}
Game::~Game() { sqlite3_close(db_); }

Game::Balance Game::balance(const Gbk& member) {
  Stmt s(db_, "SELECT wallet, bank FROM accounts WHERE member = ?");
  s.bind(1, member);
  if (s.step() != SQLITE_ROW) return {};
  return {s.int_at(0), s.int_at(1)};
}

std::optional<Gbk> Game::answer(const Command& c) {
  if (!is_number(c.member) || !is_number(c.group)) return std::nullopt;
  Stmt(db_, "INSERT OR IGNORE INTO members (grp, member) VALUES (?, ?)").bind(1, c.group).bind(2, c.member).step();
  const Gbk mention = "[@" + c.member + "]";
  for (const auto& r : kRules)
    if (c.name == r.name) return mention + (this->*r.run)(c);
  return mention + kNotOpen;
}

Gbk Game::sign_in(const Command& c) {
  const std::string today = today_();
  Tx tx(db_);
  if (!tx.ok()) return kBusy;
  ensure_account(db_, c.member);
  Stmt upd(db_, "UPDATE accounts SET wallet = wallet + ?, signed_on = ? WHERE member = ? AND signed_on <> ?");
  upd.bind(1, kSignInReward).bind(2, today).bind(3, c.member).bind(4, today);
  if (upd.step() != SQLITE_DONE) return kBusy;
  const bool rewarded = sqlite3_changes(db_) == 1;
  if (!tx.commit()) return kBusy;
  const Gbk wallet = to_text(balance(c.member).wallet);
  if (!rewarded) return "今天已经签到过了，明天再来吧！\\n当前幻币：" + wallet;
  return "签到成功！获得" + to_text(kSignInReward) + "幻币\\n当前幻币：" + wallet;
}

Gbk Game::query(const Command& c) {
  const Balance b = balance(c.member);
  return "幻币：" + to_text(b.wallet) + "\\n银行存款：" + to_text(b.bank);
}

// "recipient*amount", as the plug-in forwards it.
Gbk Game::transfer(const Command& c) {
  const std::vector<Gbk> f = split(c.argument, "*");
  const std::optional<int64_t> amount = f.size() == 2 ? amount_of(f[1]) : std::nullopt;
  if (f.size() != 2 || !is_number(f[0]) || !amount || *amount == 0)
    return "转账格式错误！请输入正确格式：\\n转账QQ*幻币数量";
  const Gbk& to = f[0];
  if (to == c.member) return "不可以自己转账给自己的哦！";
  Tx tx(db_);
  if (!tx.ok()) return kBusy;
  ensure_account(db_, c.member);
  ensure_account(db_, to);
  Stmt take(db_, "UPDATE accounts SET wallet = wallet - ? WHERE member = ? AND wallet >= ?");
  if (take.bind(1, *amount).bind(2, c.member).bind(3, *amount).step() != SQLITE_DONE) return kBusy;
  if (sqlite3_changes(db_) != 1) return "转账失败！幻币不足\\n当前幻币：" + to_text(balance(c.member).wallet);
  Stmt give(db_, "UPDATE accounts SET wallet = wallet + ? WHERE member = ?");
  if (give.bind(1, *amount).bind(2, to).step() != SQLITE_DONE || sqlite3_changes(db_) != 1) return kBusy;
  if (!tx.commit()) return kBusy;
  return "转账成功！已向" + to + "转账" + to_text(*amount) + "幻币\\n当前幻币：" + to_text(balance(c.member).wallet);
}

Gbk Game::deposit(const Command& c) { return bank_move(c, true); }
Gbk Game::withdraw(const Command& c) { return bank_move(c, false); }

Gbk Game::bank_move(const Command& c, bool into_bank) {
  const Gbk what = into_bank ? "存款" : "取款";
  const std::optional<int64_t> amount = amount_of(c.argument);
  if (!amount || *amount == 0) return what + "失败！请输入大于0的幻币数值";
  Tx tx(db_);
  if (!tx.ok()) return kBusy;
  ensure_account(db_, c.member);
  Stmt move(db_, into_bank
                     ? "UPDATE accounts SET wallet = wallet - ?1, bank = bank + ?1 WHERE member = ?2 AND wallet >= ?1"
                     : "UPDATE accounts SET bank = bank - ?1, wallet = wallet + ?1 WHERE member = ?2 AND bank >= ?1");
  if (move.bind(1, *amount).bind(2, c.member).step() != SQLITE_DONE) return kBusy;
  const bool moved = sqlite3_changes(db_) == 1;
  if (!tx.commit()) return kBusy;
  const Balance b = balance(c.member);
  const Gbk state = "\\n当前幻币：" + to_text(b.wallet) + "\\n银行存款：" + to_text(b.bank);
  if (!moved) return what + "失败！" + (into_bank ? "幻币不足" : "银行存款不足") + state;
  return what + "成功！" + (into_bank ? "存入" : "取出") + to_text(*amount) + "幻币" + state;
}

// Ten members of the group a page, by wallet.
Gbk Game::rank(const Command& c) {
  int64_t page = text_to_int(c.argument);
  if (page < 1) page = 1;
  if (page > 100000) page = 100000;
  Stmt s(db_,
         "SELECT a.member, a.wallet FROM accounts a JOIN members m ON m.member = a.member "
         "WHERE m.grp = ? ORDER BY a.wallet DESC, a.member LIMIT 10 OFFSET ?");
  s.bind(1, c.group).bind(2, (page - 1) * 10);
  Gbk out = "幻币排行 第" + to_text(page) + "页";
  int64_t place = (page - 1) * 10;
  bool any = false;
  while (s.step() == SQLITE_ROW) {
    any = true;
    out += "\\n" + to_text(++place) + ". " + s.text_at(0) + "：" + to_text(s.int_at(1)) + "幻币";
  }
  if (!any) out += "\\n暂无数据";
  return out;
}

Rules game_rules(std::shared_ptr<Game> game) {
  return [game](const Command& c) { return game->answer(c); };
}

}  // namespace hs::service
