// What every game command works with: one transaction on the database, the rules, the
// time, a random source, the command, and the broadcasts it leaves to send once the
// transaction is kept. Coins and things in bags change only through credit/debit and
// give/take, which keep the ledger of sources and sinks: coins created by a source,
// destroyed by a sink, moved between members and clans otherwise.
// A refusal (refuse) or a database failure throws and the transaction is rolled back.
// Needs: a Database, a GameRules, a Random.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/gbk.h"
#include "base/random.h"
#include "database.h"
#include "game_rules.h"
#include "link/game_catalog.h"
#include "server.h"

namespace hs::service {

struct Refusal {
  Gbk text;
};
struct DatabaseFault {
  SqlStatus status;
};

// Kinds of things a bag holds.
inline constexpr const char* kItem = "item";
inline constexpr const char* kWeapon = "weapon";
inline constexpr const char* kSeed = "seed";
inline constexpr const char* kCrop = "crop";

class Play {
 public:
  Play(Database& db, const GameRules& rules, int64_t now, Random& random, const Command& command,
       std::vector<Gbk>& broadcasts);

  Database& db;
  const GameRules& rules;
  const int64_t now;    // seconds since 1970 (UTC)
  const int64_t today;  // the game's day number (midnight in the rules' time zone)
  Random& random;
  const Command& cmd;
  const Gbk& me;

  // Appended to every ledger entry this play writes: a process's own rows on a database
  // several processes share, so that they do not all write the same few rows (empty: the
  // shared rows). The books add every row up.
  Gbk ledger_rows;

  // Asked while a handler runs: its first statement that may write (any but a SELECT)
  // opens the savepoint "handler" first, so a refusal before it has nothing to undo.
  bool handler_savepoint_wanted = false, handler_savepoint_open = false;

  using Params = std::initializer_list<SqlValue>;
  void run(std::string_view sql, Params params = {});
  std::vector<SqlRow> rows(std::string_view sql, Params params = {});
  std::optional<SqlRow> row(std::string_view sql, Params params = {});
  int64_t number(std::string_view sql, Params params = {}, int64_t otherwise = 0);
  Gbk text(std::string_view sql, Params params = {});

  // The account row of `member` exists afterwards.
  void ensure(const Gbk& member);
  // One column of the member's account (the column names are the code's own).
  int64_t account(const Gbk& member, const char* column);
  void set_account(const Gbk& member, const char* column, int64_t value);
  Gbk account_text(const Gbk& member, const char* column);
  void set_account_text(const Gbk& member, const char* column, const Gbk& value);

  // Coins created by `source` into the wallet, destroyed by `sink` out of it (refused
  // with `short_text` when the wallet holds less), or moved between wallets.
  void credit(const Gbk& member, int64_t amount, const char* source);
  void debit(const Gbk& member, int64_t amount, const char* sink, const Gbk& short_text);
  void move(const Gbk& from, const Gbk& to, int64_t amount, const Gbk& short_text);
  // A clan's funds: from a wallet in, out to a wallet, or destroyed by a sink.
  void to_clan(const Gbk& member, const Gbk& clan, int64_t amount, const Gbk& short_text);
  void from_clan(const Gbk& clan, const Gbk& member, int64_t amount, const Gbk& short_text);
  void clan_sink(const Gbk& clan, int64_t amount, const char* sink, const Gbk& short_text);
  // Coins `source` created outside the wallet (the bank's interest), for the ledger.
  void coins_created(int64_t amount, const char* source);

  int64_t count(const Gbk& member, const char* kind, const Gbk& name);
  void give(const Gbk& member, const char* kind, const Gbk& name, int64_t n, const char* source);
  void take(const Gbk& member, const char* kind, const Gbk& name, int64_t n, const char* sink,
            const Gbk& short_text);
  // Pets: one of each kind a member.
  void pet_born(const Gbk& member, const Gbk& name);
  void pet_gone(const Gbk& member, const Gbk& name);

  void broadcast(const char* type, const Gbk& text);
  [[noreturn]] void refuse(const Gbk& text);
  int64_t roll(int64_t low, int64_t high);  // uniform in [low, high]

 private:
  void before(std::string_view sql);  // see handler_savepoint_wanted
  void ledger(const std::string& entry, int64_t amount);
  std::vector<Gbk>& broadcasts_;
};

// What plays one game command of the catalogue.
using Handler = Gbk (*)(Play&);
struct CommandHandler {
  GameCommandName name;
  Handler run;
};

// Whether a part's handler table plays exactly the catalogue's commands of that part,
// each once; every part's file asserts it of its own table.
template <size_t N>
consteval bool plays_its_part(const CommandHandler (&handlers)[N], GamePart part) {
  return names_exactly_the_part(std::span<const CommandHandler>(handlers), part);
}

// The handler of a command by its name, found through the part the catalogue gives it;
// null for a name outside the catalogue.
Handler handler_of(GbkView name);

// The handler tables of the parts of the game.
std::span<const CommandHandler> economy_handlers();
std::span<const CommandHandler> shop_handlers();
std::span<const CommandHandler> adventure_handlers();
std::span<const CommandHandler> clan_handlers();
std::span<const CommandHandler> farm_handlers();
std::span<const CommandHandler> pet_handlers();
std::span<const CommandHandler> social_handlers();
// The experience the command earns, once it played.
void gain_experience(Play& p);

// Shared helpers of the answers.
Gbk to_text(int64_t v);
int64_t int_of(const SqlValue& v);  // 0 for NULL
Gbk text_of(const SqlValue& v);     // "" for NULL
// A count or amount of decimal digits, 1 to kMaxAmount; nullopt otherwise.
std::optional<int64_t> amount_of(GbkView text);
inline constexpr int64_t kMaxAmount = 1'000'000'000'000;
// Things one command buys, sells or gives at most, and the refusal beyond.
inline constexpr int64_t kMaxCount = 100'000;
inline constexpr const char* kCountRefusal = "数量不正确！请输入1到100000之间的数量";
bool is_account_number(GbkView text);
// The account a command names, as the host spells members (leading zeros dropped);
// refused with `format` when it is no account number, with `self` (when not empty) when
// it is the member's own, and as "对方还没有开始游戏" when `played` and it never played.
Gbk target_of(Play& p, GbkView text, const Gbk& format, const Gbk& self, bool played = true);
// A coin amount of decimal digits: refused with `format` when malformed or 0, and with
// the limit named when it is over kMaxAmount.
int64_t coins_of(Play& p, GbkView text, const Gbk& format);
inline constexpr const char* kNotStarted = "对方还没有开始游戏";
// The page of a rank list argument, 1 to 100000.
int64_t page_of(GbkView text);
// "name*count" with the count optional (1) and bounded; the refusal when malformed.
struct NameCount {
  Gbk name;
  int64_t count;
};
NameCount name_and_count(Play& p, GbkView argument, const Gbk& refusal);
// A name as typed, cut to 20 bytes on a character boundary, for the answers.
Gbk shown(GbkView text);
// "Xd Yh Zm" of a duration in seconds.
Gbk duration_text(int64_t seconds);

}  // namespace hs::service
