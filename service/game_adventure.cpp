// Adventures and the dungeon: one monster at a time, fought turn by turn with the
// worn weapon; hit points lost stay lost until 恢复血量. The world boss 魔尊 is shared by
// every group: its coming and its fall are broadcast, its reward shared by damage.
#include <algorithm>

#include "game_play.h"

namespace hs::service {
namespace {

constexpr const char* kAdventure = "adventure";
constexpr const char* kDungeon = "dungeon";

struct Trip {
  Gbk place, monster;
  int64_t monster_hp;
};

std::optional<Trip> trip(Play& p) {
  auto r = p.row("SELECT place, monster, monster_hp FROM adventures WHERE member = ?", {p.me});
  if (!r) return std::nullopt;
  return Trip{text_of((*r)[0]), text_of((*r)[1]), int_of((*r)[2])};
}

int64_t hp(Play& p) { return p.rules.max_hp - p.account(p.me, "hp_lost"); }

int64_t attack_of(Play& p) {
  const WeaponRule* w = p.rules.weapon(p.account_text(p.me, "weapon"));
  const int64_t base = p.rules.base_attack + (w ? w->attack : 0);
  return std::max<int64_t>(1, base * p.roll(80, 120) / 100);
}

const MonsterRule* monster(Play& p, GbkView name) {
  for (const auto& m : p.rules.monsters)
    if (m.name == name) return &m;
  return nullptr;
}

void need_hp(Play& p) {
  if (hp(p) <= 0) p.refuse("你的血量为0，无法战斗！请先发送【恢复血量】");
}

// A point of stamina spent, or the refusal saying when the next comes back.
void spend_stamina(Play& p) {
  const int64_t max = p.rules.stamina_max, every = p.rules.stamina_regen_seconds;
  if (max <= 0) return;
  auto r = p.row("SELECT points, at FROM stamina WHERE member = ?", {p.me});
  int64_t points = r ? int_of((*r)[0]) : max, at = r ? int_of((*r)[1]) : p.now;
  if (p.now < at) at = p.now;
  const int64_t back = (p.now - at) / every;
  points = std::min(max, points + back);
  at = points == max ? p.now : at + back * every;
  if (points < 1)
    p.refuse("体力不足！体力：0/" + to_text(max) + "\\n" + duration_text(at + every - p.now) +
             "后恢复1点体力");
  p.run(
      "INSERT INTO stamina (member, points, at) VALUES (?, ?, ?) "
      "ON CONFLICT (member) DO UPDATE SET points = ?, at = ?",
      {p.me, points - 1, at, points - 1, at});
}

// What a monster pays within the member's daily cap.
int64_t capped_reward(Play& p, int64_t reward) {
  auto r = p.row("SELECT day, coins FROM daily_rewards WHERE member = ?", {p.me});
  const int64_t paid = r && int_of((*r)[0]) == p.today ? int_of((*r)[1]) : 0;
  const int64_t pay = std::clamp<int64_t>(p.rules.daily_reward_cap - paid, 0, reward);
  p.run(
      "INSERT INTO daily_rewards (member, day, coins) VALUES (?, ?, ?) "
      "ON CONFLICT (member) DO UPDATE SET day = ?, coins = ?",
      {p.me, p.today, paid + pay, p.today, paid + pay});
  return pay;
}

Gbk meet(Play& p, bool dungeon) {
  spend_stamina(p);
  std::vector<const MonsterRule*> pool;
  for (const auto& m : p.rules.monsters)
    if ((m.dungeon != 0) == dungeon) pool.push_back(&m);
  const MonsterRule& m = *pool[p.random.below(static_cast<uint32_t>(pool.size()))];
  p.run("UPDATE adventures SET monster = ?, monster_hp = ? WHERE member = ?", {m.name, m.hp, p.me});
  return "遭遇了【" + m.name + "】！\\n怪物血量：" + to_text(m.hp) + "  攻击：" +
         to_text(m.attack) + "\\n你的血量：" + to_text(hp(p)) + "/" + to_text(p.rules.max_hp) +
         "\\n发送【攻击】战斗，发送【逃跑】离开";
}

Gbk start(Play& p) {
  if (auto t = trip(p))
    p.refuse(t->place == kDungeon ? "你正在副本中，请先【退出副本】"
                                  : "你已经在探险中了！发送【继续探险】寻找怪物");
  need_hp(p);
  p.run("INSERT INTO adventures (member, place) VALUES (?, ?)", {p.me, Gbk(kAdventure)});
  return "你踏上了探险之路，" + meet(p, false);
}

Gbk go_on(Play& p) {
  auto t = trip(p);
  if (!t || t->place != kAdventure) p.refuse("你还没有开始探险，发送【开始探险】出发吧");
  if (!t->monster.empty()) p.refuse("你正在与【" + t->monster + "】战斗！发送【攻击】或【逃跑】");
  need_hp(p);
  return "你继续深入，" + meet(p, false);
}

Gbk enter_dungeon(Play& p) {
  if (auto t = trip(p))
    p.refuse(t->place == kDungeon ? "你已经在副本中了！发送【寻找怪物】"
                                  : "你正在探险中，请先【退出探险】");
  need_hp(p);
  p.debit(p.me, p.rules.dungeon_price, "副本门票",
          "进入副本需要" + to_text(p.rules.dungeon_price) + "幻币门票，你的幻币不足");
  p.run("INSERT INTO adventures (member, place) VALUES (?, ?)", {p.me, Gbk(kDungeon)});
  return "花费" + to_text(p.rules.dungeon_price) +
         "幻币进入了副本，里面阴森森的……\\n发送【寻找怪物】开始挑战";
}

Gbk seek(Play& p) {
  auto t = trip(p);
  if (!t || t->place != kDungeon) p.refuse("你不在副本中，发送【进入副本】进入");
  if (!t->monster.empty()) p.refuse("你正在与【" + t->monster + "】战斗！发送【攻击】或【逃跑】");
  need_hp(p);
  return "你在副本中搜寻，" + meet(p, true);
}

Gbk attack(Play& p) {
  auto t = trip(p);
  if (!t || t->monster.empty()) p.refuse("你现在没有对手！发送【开始探险】或【进入副本】寻找怪物");
  need_hp(p);
  const MonsterRule* m = monster(p, t->monster);
  if (!m) {  // a monster the rules no longer have
    p.run("UPDATE adventures SET monster = '', monster_hp = 0 WHERE member = ?", {p.me});
    return "【" + t->monster + "】消失在迷雾中……";
  }
  spend_stamina(p);
  const int64_t dealt = attack_of(p);
  const int64_t left = std::max<int64_t>(0, t->monster_hp - dealt);
  Gbk out = "你对【" + m->name + "】造成" + to_text(dealt) + "点伤害";
  if (left == 0) {
    p.run("UPDATE adventures SET monster = '', monster_hp = 0 WHERE member = ?", {p.me});
    const int64_t reward = capped_reward(p, m->reward);
    p.credit(p.me, reward, t->place == kDungeon ? "副本奖励" : "探险奖励");
    const Gbk capped = reward < m->reward
                           ? "（今日怪物奖励已达上限" + to_text(p.rules.daily_reward_cap) + "幻币）"
                           : Gbk();
    return out + "，【" + m->name + "】倒下了！\\n获得" + to_text(reward) + "幻币" + capped +
           "\\n发送" + (t->place == kDungeon ? "【寻找怪物】" : "【继续探险】") + "继续";
  }
  p.run("UPDATE adventures SET monster_hp = ? WHERE member = ?", {left, p.me});
  const int64_t taken = std::min(hp(p), p.roll(m->attack / 2, m->attack));
  p.run("UPDATE players SET hp_lost = hp_lost + ? WHERE member = ?", {taken, p.me});
  out += "，它还剩" + to_text(left) + "点血量\\n【" + m->name + "】反击，你受到" + to_text(taken) +
         "点伤害";
  if (hp(p) <= 0) {
    p.run("DELETE FROM adventures WHERE member = ?", {p.me});
    return out + "\\n你被击败了，狼狈地逃回了城镇……\\n发送【恢复血量】后再来吧";
  }
  return out + "\\n你的血量：" + to_text(hp(p)) + "/" + to_text(p.rules.max_hp);
}

Gbk flee(Play& p) {
  auto t = trip(p);
  if (!t || t->monster.empty()) p.refuse("你现在没有在战斗，不需要逃跑");
  p.run("UPDATE adventures SET monster = '', monster_hp = 0 WHERE member = ?", {p.me});
  return "你转身就跑，成功摆脱了【" + t->monster + "】";
}

Gbk leave(Play& p, const char* place) {
  auto t = trip(p);
  const bool dungeon = std::string_view(place) == kDungeon;
  if (!t || t->place != place) p.refuse(dungeon ? "你不在副本中" : "你还没有开始探险");
  if (!t->monster.empty()) p.refuse("你正在与【" + t->monster + "】战斗，请先【逃跑】");
  p.run("DELETE FROM adventures WHERE member = ?", {p.me});
  return dungeon ? "你离开了副本，回到了城镇" : "你结束了探险，平安回到了城镇";
}
Gbk leave_adventure(Play& p) { return leave(p, kAdventure); }
Gbk leave_dungeon(Play& p) { return leave(p, kDungeon); }

Gbk heal(Play& p) {
  if (hp(p) >= p.rules.max_hp) p.refuse("你的血量已满，不需要恢复");
  const int64_t ready = p.account(p.me, "heal_at") + p.rules.heal_cooldown_seconds;
  if (p.now < ready) p.refuse("恢复血量冷却中，还需" + duration_text(ready - p.now));
  p.debit(p.me, p.rules.heal_price, "恢复血量",
          "恢复血量需要" + to_text(p.rules.heal_price) + "幻币，你的幻币不足");
  p.run("UPDATE players SET hp_lost = 0, heal_at = ? WHERE member = ?", {p.now, p.me});
  return "花费" + to_text(p.rules.heal_price) + "幻币，血量已恢复：" + to_text(p.rules.max_hp) +
         "/" + to_text(p.rules.max_hp);
}

Gbk attack_boss(Play& p) {
  need_hp(p);
  auto b = p.row("SELECT name, hp, max_hp, fell_at FROM boss WHERE id = 1");
  Gbk name = b ? text_of((*b)[0]) : Gbk();
  int64_t left = b ? int_of((*b)[1]) : 0;
  if (left == 0) {
    const int64_t back = b ? int_of((*b)[3]) + p.rules.boss_respawn_minutes * 60 : 0;
    if (p.now < back)
      p.refuse("【" + name + "】已被击败，还需" + duration_text(back - p.now) + "才会再次降临");
    const BossRule& r =
        p.rules.bosses[p.random.below(static_cast<uint32_t>(p.rules.bosses.size()))];
    name = r.name;
    left = r.hp;
    p.run(
        "INSERT INTO boss (id, name, hp, max_hp, fell_at) VALUES (1, ?, ?, ?, 0) "
        "ON CONFLICT (id) DO UPDATE SET name = ?, hp = ?, max_hp = ?, fell_at = 0",
        {name, left, left, name, left, left});
    p.run("DELETE FROM boss_damage");
    p.broadcast("魔尊", "【世界BOSS】" + name + "降临了！血量" + to_text(left) +
                            "\\n各位勇士快发送【攻击魔尊】讨伐它！");
  }
  const int64_t ready = p.account(p.me, "boss_at") + p.rules.boss_cooldown_seconds;
  if (p.now < ready)
    p.refuse("你刚刚攻击过" + name + "，还需" + duration_text(ready - p.now) + "才能再次攻击");
  const int64_t dealt = std::min(left, attack_of(p));
  left -= dealt;
  p.set_account(p.me, "boss_at", p.now);
  p.run("UPDATE boss SET hp = ? WHERE id = 1", {left});
  p.run(
      "INSERT INTO boss_damage (member, damage) VALUES (?, ?) "
      "ON CONFLICT (member) DO UPDATE SET damage = boss_damage.damage + ?",
      {p.me, dealt, dealt});
  Gbk out = "你对【" + name + "】造成" + to_text(dealt) + "点伤害";
  if (left > 0) return out + "\\n" + name + "剩余血量：" + to_text(left);

  // It falls: the reward shared by damage, the rest of the division to the last blow.
  const BossRule* r = nullptr;
  for (const auto& x : p.rules.bosses)
    if (x.name == name) r = &x;
  const int64_t reward = r ? r->reward : 0;
  const auto rows = p.rows("SELECT member, damage FROM boss_damage ORDER BY damage DESC, member");
  int64_t total = 0;
  for (const auto& row : rows) total += int_of(row[1]);
  int64_t paid = 0, mine = 0;
  Gbk board;
  int place = 0;
  for (const auto& row : rows) {
    const Gbk who = text_of(row[0]);
    const int64_t share =
        total ? static_cast<int64_t>(static_cast<__int128>(reward) * int_of(row[1]) / total) : 0;
    p.credit(who, share, "魔尊奖励");
    paid += share;
    if (who == p.me) mine += share;
    if (++place <= 3)
      board += "\\n" + to_text(place) + ". " + who + "：" + to_text(int_of(row[1])) + "点伤害";
  }
  p.credit(p.me, reward - paid, "魔尊奖励");
  mine += reward - paid;
  p.run("UPDATE boss SET fell_at = ? WHERE id = 1", {p.now});
  p.run("DELETE FROM boss_damage");
  p.broadcast("魔尊",
              "【世界BOSS】" + name + "被击败了！最后一击：" + p.me + "\\n伤害排行：" + board);
  return out + "，给了" + name + "最后一击！\\n获得奖励" + to_text(mine) + "幻币";
}

const PlayRule kRules[] = {
    {"开始探险", start},
    {"继续探险", go_on},
    {"攻击", attack},
    {"逃跑", flee},
    {"退出探险", leave_adventure},
    {"恢复血量", heal},
    {"进入副本", enter_dungeon},
    {"寻找怪物", seek},
    {"退出副本", leave_dungeon},
    {"攻击魔尊", attack_boss},
};

}  // namespace

std::span<const PlayRule> adventure_rules() { return kRules; }

}  // namespace hs::service
