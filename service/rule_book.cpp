#include "rule_book.h"

#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "base/codepage.h"

namespace hs::service {
namespace {

constexpr int64_t kBig = 1'000'000'000'000;  // no price or reward beyond this

constexpr int64_t kRequired = std::numeric_limits<int64_t>::min();

struct Field {
  const char* section;
  const char* key;
  int64_t RuleBook::*at;
  int64_t min, max;
  int64_t fallback = kRequired;  // entries added later have one: older files still read
};

const Field kFields[] = {
    {"economy", "sign_in_reward", &RuleBook::sign_in_reward, 0, kBig},
    {"economy", "streak_days", &RuleBook::streak_days, 1, 365},
    {"economy", "streak_bonus", &RuleBook::streak_bonus, 0, kBig},
    {"economy", "loot_per_day", &RuleBook::loot_per_day, 0, 1000},
    {"economy", "loot_min", &RuleBook::loot_min, 0, kBig},
    {"economy", "loot_max", &RuleBook::loot_max, 0, kBig},
    {"economy", "bank_interest_per_mille", &RuleBook::bank_interest_per_mille, 0, 100},
    {"economy", "utc_offset_hours", &RuleBook::utc_offset_hours, -12, 14},
    {"membership", "price", &RuleBook::vip_price, 0, kBig},
    {"membership", "days", &RuleBook::vip_days, 1, 3650},
    {"membership", "sign_in_bonus", &RuleBook::vip_sign_in_bonus, 0, kBig},
    {"membership", "loot_extra", &RuleBook::vip_loot_extra, 0, 1000},
    {"adventure", "max_hp", &RuleBook::max_hp, 1, 1'000'000},
    {"adventure", "base_attack", &RuleBook::base_attack, 1, 1'000'000},
    {"adventure", "heal_price", &RuleBook::heal_price, 0, kBig},
    {"adventure", "heal_cooldown_seconds", &RuleBook::heal_cooldown_seconds, 0, 86400 * 30},
    {"adventure", "dungeon_price", &RuleBook::dungeon_price, 0, kBig},
    {"boss", "cooldown_seconds", &RuleBook::boss_cooldown_seconds, 0, 86400 * 30},
    {"boss", "respawn_minutes", &RuleBook::boss_respawn_minutes, 0, 60 * 24 * 30},
    {"clan", "price", &RuleBook::clan_price, 0, kBig},
    {"clan", "base_members", &RuleBook::clan_base_members, 1, 10000},
    {"clan", "members_per_level", &RuleBook::clan_members_per_level, 0, 10000},
    {"clan", "max_level", &RuleBook::clan_max_level, 1, 1000},
    {"clan", "upgrade_price", &RuleBook::clan_upgrade_price, 0, kBig},
    {"clan", "max_admins", &RuleBook::clan_max_admins, 0, 1000},
    {"clan", "confirm_seconds", &RuleBook::confirm_seconds, 1, 86400},
    {"farm", "start_plots", &RuleBook::start_plots, 1, 100},
    {"farm", "max_plots", &RuleBook::max_plots, 1, 100},
    {"farm", "plot_price", &RuleBook::plot_price, 0, kBig},
    {"farm", "fertilize_price", &RuleBook::fertilize_price, 0, kBig},
    {"farm", "fertilize_percent", &RuleBook::fertilize_percent, 0, 100},
    {"farm", "bug_loss_percent", &RuleBook::bug_loss_percent, 0, 100},
    {"pets", "start_slots", &RuleBook::start_slots, 1, 100},
    {"pets", "max_slots", &RuleBook::max_slots, 1, 100},
    {"pets", "slot_price", &RuleBook::slot_price, 0, kBig},
    {"pets", "idle_coins_per_hour", &RuleBook::idle_coins_per_hour, 0, kBig},
    {"pets", "idle_max_hours", &RuleBook::idle_max_hours, 0, 24 * 365},
    {"pets", "pk_cooldown_seconds", &RuleBook::pk_cooldown_seconds, 0, 86400 * 30},
    {"pets", "pk_stake", &RuleBook::pk_stake, 0, kBig},
    {"service", "duplicate_seconds", &RuleBook::duplicate_seconds, 0, 600, 5},
    {"adventure", "stamina_max", &RuleBook::stamina_max, 0, 1'000'000, 40},
    {"adventure", "stamina_regen_seconds", &RuleBook::stamina_regen_seconds, 1, 86400, 180},
    {"adventure", "daily_reward_cap", &RuleBook::daily_reward_cap, 0, kBig, 300},
    {"clan", "welfare_max_percent", &RuleBook::welfare_max_percent, 0, 100, 1},
    {"farm", "fertilize_yield_percent", &RuleBook::fertilize_yield_percent, 0, 1000, 50},
    {"social", "proposal_seconds", &RuleBook::proposal_seconds, 1, 86400 * 30, 600},
    {"social", "divorce_price", &RuleBook::divorce_price, 0, kBig, 1000},
    {"social", "red_packet_seconds", &RuleBook::red_packet_seconds, 1, 86400 * 30, 86400},
    {"social", "red_packet_max_count", &RuleBook::red_packet_max_count, 1, 1000, 100},
};

// A list entry's number: the key, where it goes, its bounds.
template <class R>
struct ListField {
  const char* key;
  int64_t R::*at;
  int64_t min, max;
};

const ListField<ItemRule> kItemFields[] = {{"price", &ItemRule::price, 1, kBig},
                                           {"charm", &ItemRule::charm, 0, kBig}};
const ListField<WeaponRule> kWeaponFields[] = {{"price", &WeaponRule::price, 1, kBig},
                                               {"attack", &WeaponRule::attack, 1, 1'000'000}};
const ListField<MonsterRule> kMonsterFields[] = {{"hp", &MonsterRule::hp, 1, 1'000'000'000},
                                                 {"attack", &MonsterRule::attack, 0, 1'000'000},
                                                 {"reward", &MonsterRule::reward, 0, kBig},
                                                 {"dungeon", &MonsterRule::dungeon, 0, 1}};
const ListField<BossRule> kBossFields[] = {{"hp", &BossRule::hp, 1, 1'000'000'000'000},
                                           {"reward", &BossRule::reward, 0, kBig}};
const ListField<SeedRule> kSeedFields[] = {
    {"price", &SeedRule::price, 1, kBig},
    {"grow_minutes", &SeedRule::grow_minutes, 1, 60 * 24 * 365},
    {"yield", &SeedRule::yield, 1, 1'000'000},
    {"sell_price", &SeedRule::sell_price, 0, kBig}};
const ListField<PetRule> kPetFields[] = {{"price", &PetRule::price, 0, kBig},
                                         {"chance_percent", &PetRule::chance_percent, 1, 100},
                                         {"attack", &PetRule::attack, 1, 1'000'000}};

struct Entry {
  std::string value;
  int line;
  bool used = false;
};
struct Section {
  std::string header;  // as written, UTF-8
  int line;
  std::map<std::string, Entry> keys;
};

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

std::string where(const Section& s, const std::string& key) {
  auto it = s.keys.find(key);
  const int line = it == s.keys.end() ? s.line : it->second.line;
  return "line " + std::to_string(line) + ": [" + s.header + "]" + (key.empty() ? "" : " " + key);
}

// The number of `key` in `s` within [min, max]; false with the reason in `error`.
bool number(Section& s, const std::string& key, int64_t min, int64_t max, int64_t& out,
            std::string* error) {
  auto it = s.keys.find(key);
  if (it == s.keys.end()) return *error = where(s, "") + " lacks " + key, false;
  it->second.used = true;
  const std::string& v = it->second.value;
  size_t used = 0;
  long long n = 0;
  try {
    n = std::stoll(v, &used);
  } catch (...) {
    used = 0;
  }
  if (v.empty() || used != v.size())
    return *error = where(s, key) + ": \"" + v + "\" is not a whole number", false;
  if (n < min || n > max)
    return *error = where(s, key) + ": " + v + " is outside " + std::to_string(min) + ".." +
                    std::to_string(max),
           false;
  out = n;
  return true;
}

bool unused_keys(const Section& s, std::string* error) {
  for (const auto& [k, e] : s.keys)
    if (!e.used) return *error = where(s, k) + ": unknown entry", false;
  return true;
}

template <class R, size_t N>
bool read_list(Section& s, const std::string& name, const ListField<R> (&fields)[N],
               std::vector<R>& out, std::string* error) {
  R r{};
  r.name = utf8_to_gbk(name);
  if (name.empty() || r.name.size() > 20 || name.find_first_of("|*[]@ \t") != std::string::npos)
    return *error =
               where(s, "") + ": the name must be 1 to 10 characters without | * [ ] @ or spaces",
           false;
  for (const auto& f : fields)
    if (!number(s, f.key, f.min, f.max, r.*(f.at), error)) return false;
  if (!unused_keys(s, error)) return false;
  for (const auto& o : out)
    if (o.name == r.name) return *error = where(s, "") + ": the name is used twice", false;
  out.push_back(std::move(r));
  return true;
}

template <class R>
const R* find_named(const std::vector<R>& list, GbkView name) {
  for (const auto& r : list)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace

const ItemRule* RuleBook::item(GbkView name) const { return find_named(items, name); }
const WeaponRule* RuleBook::weapon(GbkView name) const { return find_named(weapons, name); }
const SeedRule* RuleBook::seed(GbkView name) const { return find_named(seeds, name); }
const PetRule* RuleBook::pet(GbkView name) const { return find_named(pets, name); }

std::optional<RuleBook> parse_rule_book(std::string_view text, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  std::vector<Section> sections;
  std::istringstream in{std::string(text)};
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    const std::string l = trim(raw);
    if (l.empty() || l[0] == ';' || l[0] == '#') continue;
    if (l.front() == '[') {
      if (l.back() != ']')
        return *error = "line " + std::to_string(line) + ": a header without ]", std::nullopt;
      sections.push_back({trim(std::string_view(l).substr(1, l.size() - 2)), line, {}});
      continue;
    }
    const size_t eq = l.find('=');
    if (eq == std::string::npos || sections.empty())
      return *error = "line " + std::to_string(line) + ": expected key=value inside a [section]",
             std::nullopt;
    const std::string key = trim(std::string_view(l).substr(0, eq));
    if (sections.back().keys.count(key))
      return *error = where(sections.back(), key) + ": given twice", std::nullopt;
    sections.back().keys[key] = {trim(std::string_view(l).substr(eq + 1)), line};
  }

  RuleBook book{};
  std::map<std::string, Section*> singles;
  for (auto& s : sections) {
    const size_t sp = s.header.find(' ');
    const std::string kind = s.header.substr(0, sp);
    const std::string name =
        sp == std::string::npos ? "" : trim(std::string_view(s.header).substr(sp + 1));
    bool ok = true;
    if (sp == std::string::npos) {
      if (singles.count(kind))
        return *error = where(s, "") + ": the section is given twice", std::nullopt;
      singles[kind] = &s;
      continue;
    } else if (kind == "item") {
      ok = read_list(s, name, kItemFields, book.items, error);
    } else if (kind == "weapon") {
      ok = read_list(s, name, kWeaponFields, book.weapons, error);
    } else if (kind == "monster") {
      ok = read_list(s, name, kMonsterFields, book.monsters, error);
    } else if (kind == "boss") {
      ok = read_list(s, name, kBossFields, book.bosses, error);
    } else if (kind == "seed") {
      ok = read_list(s, name, kSeedFields, book.seeds, error);
    } else if (kind == "pet") {
      ok = read_list(s, name, kPetFields, book.pets, error);
    } else {
      return *error = where(s, "") + ": unknown kind of entry", std::nullopt;
    }
    if (!ok) return std::nullopt;
  }
  for (const auto& f : kFields) {
    auto it = singles.find(f.section);
    if (f.fallback != kRequired && (it == singles.end() || !it->second->keys.count(f.key))) {
      book.*(f.at) = f.fallback;
      continue;
    }
    if (it == singles.end())
      return *error = std::string("the section [") + f.section + "] is missing", std::nullopt;
    if (!number(*it->second, f.key, f.min, f.max, book.*(f.at), error)) return std::nullopt;
  }
  for (const auto& [name, s] : singles) {
    bool known = false;
    for (const auto& f : kFields) known = known || name == f.section;
    if (!known) return *error = where(*s, "") + ": unknown section", std::nullopt;
    if (!unused_keys(*s, error)) return std::nullopt;
  }

  // Entries that contradict each other.
  struct Order {
    const char* what;
    int64_t low, high;
  };
  const Order kOrders[] = {
      {"[economy] loot_min is above loot_max", book.loot_min, book.loot_max},
      {"[farm] start_plots is above max_plots", book.start_plots, book.max_plots},
      {"[pets] start_slots is above max_slots", book.start_slots, book.max_slots},
  };
  for (const auto& o : kOrders)
    if (o.low > o.high) return *error = o.what, std::nullopt;
  int adventure = 0, dungeon = 0;
  for (const auto& m : book.monsters) (m.dungeon ? dungeon : adventure)++;
  struct Needed {
    const char* what;
    size_t count;
  };
  const Needed kNeeded[] = {
      {"no [item ...] entry", book.items.size()},
      {"no [weapon ...] entry", book.weapons.size()},
      {"no adventure [monster ...] (dungeon=0)", static_cast<size_t>(adventure)},
      {"no dungeon [monster ...] (dungeon=1)", static_cast<size_t>(dungeon)},
      {"no [boss ...] entry", book.bosses.size()},
      {"no [seed ...] entry", book.seeds.size()},
      {"no [pet ...] entry", book.pets.size()},
  };
  for (const auto& n : kNeeded)
    if (n.count == 0) return *error = n.what, std::nullopt;
  // One name for one thing in the bag: a seed (and its crop) may not share an item's name.
  for (const auto& s : book.seeds)
    if (book.item(s.name) || book.weapon(s.name))
      return *error = "[seed " + gbk_to_utf8(s.name) + "] has the name of an item or weapon",
             std::nullopt;
  for (const auto& w : book.weapons)
    if (book.item(w.name))
      return *error = "[weapon " + gbk_to_utf8(w.name) + "] has the name of an item", std::nullopt;
  return book;
}

std::optional<RuleBook> load_rule_book(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::ostringstream s;
  s << f.rdbuf();
  std::string reason;
  auto book = parse_rule_book(s.str(), &reason);
  if (!book && error) *error = path + ": " + reason;
  return book;
}

}  // namespace hs::service
