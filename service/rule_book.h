// The game's rules as data: prices, rewards, daily limits, cool-downs and the lists of
// items, weapons, monsters, bosses, seeds and pets, read from one rules file (UTF-8,
// "[section]" or "[kind name]" headers, "key=value" lines, ";" or "#" comments).
// Every entry is checked when the file is read: a missing, unknown, non-numeric or
// contradictory entry refuses the whole file with a reason naming the entry.
// Needs: the code-page conversion (names are GBK once read).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/gbk.h"

namespace hs::service {

struct ItemRule {  // a gift of the shop: 赠送 raises the recipient's 魅力
  Gbk name;
  int64_t price, charm;
};
struct WeaponRule {
  Gbk name;
  int64_t price, attack;
};
struct MonsterRule {
  Gbk name;
  int64_t hp, attack, reward;
  int64_t dungeon;  // 1: met in the dungeon (进入副本) instead of on an adventure
};
struct BossRule {
  Gbk name;
  int64_t hp, reward;  // reward: coins shared by damage when it falls
};
struct SeedRule {
  Gbk name;
  int64_t price, grow_minutes, yield, sell_price;  // the crop carries the seed's name
};
struct PetRule {
  Gbk name;
  int64_t price, chance_percent, attack;
};

struct RuleBook {
  // [economy]
  int64_t sign_in_reward, streak_days, streak_bonus;
  int64_t loot_per_day, loot_min, loot_max;
  int64_t bank_interest_per_mille, utc_offset_hours;
  // [membership]
  int64_t vip_price, vip_days, vip_sign_in_bonus, vip_loot_extra;
  // [adventure]
  int64_t max_hp, base_attack, heal_price, heal_cooldown_seconds, dungeon_price;
  // [boss]
  int64_t boss_cooldown_seconds, boss_respawn_minutes;
  // [clan]
  int64_t clan_price, clan_base_members, clan_members_per_level, clan_max_level, clan_upgrade_price,
      clan_max_admins, confirm_seconds;
  // [farm]
  int64_t start_plots, max_plots, plot_price, fertilize_price, fertilize_percent, bug_loss_percent;
  // [pets]
  int64_t start_slots, max_slots, slot_price, idle_coins_per_hour, idle_max_hours,
      pk_cooldown_seconds, pk_stake;
  // [service]: one message forwarded by several robots of a group within this time is
  // played once
  int64_t duplicate_seconds;
  // Balance: 攻击 and every monster met cost a point of stamina (0 max: no stamina rule),
  // one point back every stamina_regen_seconds; monsters pay a member at most
  // daily_reward_cap a day; the daily welfare is at most welfare_max_percent of the
  // clan's funds; a fertilised crop yields fertilize_yield_percent more.
  int64_t stamina_max, stamina_regen_seconds, daily_reward_cap;
  int64_t welfare_max_percent, fertilize_yield_percent;
  // [social]: a proposal waits proposal_seconds for its 同意求婚; 离婚 costs divorce_price;
  // a red packet holds at most red_packet_max_count shares, what is left goes back to
  // its sender after red_packet_seconds
  int64_t proposal_seconds, divorce_price, red_packet_seconds, red_packet_max_count;

  std::vector<ItemRule> items;
  std::vector<WeaponRule> weapons;
  std::vector<MonsterRule> monsters;
  std::vector<BossRule> bosses;
  std::vector<SeedRule> seeds;
  std::vector<PetRule> pets;

  const ItemRule* item(GbkView name) const;
  const WeaponRule* weapon(GbkView name) const;
  const SeedRule* seed(GbkView name) const;
  const PetRule* pet(GbkView name) const;
};

// Parses the rules file's text; nullopt with a reason ("line 12: [seed 南瓜] grow_minutes: …").
std::optional<RuleBook> parse_rule_book(std::string_view utf8_text, std::string* error);
std::optional<RuleBook> load_rule_book(const std::string& path, std::string* error);

}  // namespace hs::service
