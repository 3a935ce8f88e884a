// Pets: caught for a price with a chance, one of each kind in as many slots as bought;
// the fighting pet takes part in 宠物PK (the loser pays the winner a stake) and idles
// for coins by the hour (宠物挂机 … 退出挂机, up to idle_max_hours).
#include <algorithm>

#include "game_play.h"

namespace hs::service {
namespace {

constexpr int64_t kExpPerLevel = 100;

struct Pet {
  Gbk name;
  int64_t level, exp;
};

std::optional<Pet> pet_of(Play& p, const Gbk& member, const Gbk& name) {
  auto r = p.row("SELECT name, level, exp FROM pets WHERE member = ? AND name = ?", {member, name});
  if (!r) return std::nullopt;
  return Pet{text_of((*r)[0]), int_of((*r)[1]), int_of((*r)[2])};
}
Pet own_pet(Play& p, const Gbk& name) {
  auto pet = pet_of(p, p.me, name);
  if (!pet) p.refuse("你没有宠物【" + shown(name) + "】，发送【宠物背包】查看");
  return *pet;
}
int64_t power(Play& p, const Pet& pet) {
  const PetRule* r = p.rules.pet(pet.name);
  return (r ? r->attack : 1) * pet.level;
}
void add_exp(Play& p, const Gbk& member, const Gbk& name, int64_t exp) {
  p.run("UPDATE pets SET exp = exp + ?, level = 1 + (exp + ?) / ? WHERE member = ? AND name = ?",
        {exp, exp, kExpPerLevel, member, name});
}
int64_t slots(Play& p) { return p.rules.start_slots + p.account(p.me, "extra_slots"); }
bool idling(Play& p) { return p.account(p.me, "idle_since") > 0; }

Gbk species(Play& p) {
  Gbk out = "【宠物列表】";
  for (const auto& r : p.rules.pets)
    out += "\\n" + r.name + "：捕捉费" + to_text(r.price) + "幻币，成功率" +
           to_text(r.chance_percent) + "%";
  return out + "\\n捕捉：捕捉宠物+宠物名";
}

Gbk detail(Play& p) {
  const PetRule* r = p.rules.pet(p.cmd.argument);
  if (!r) p.refuse("没有【" + shown(p.cmd.argument) + "】这种宠物，发送【宠物列表】看看吧");
  return "【" + r->name + "】\\n捕捉费：" + to_text(r->price) + "幻币\\n成功率：" +
         to_text(r->chance_percent) + "%\\n攻击：" + to_text(r->attack) + "（每级）";
}

Gbk catch_pet(Play& p) {
  const PetRule* r = p.rules.pet(p.cmd.argument);
  if (!r) p.refuse("没有【" + shown(p.cmd.argument) + "】这种宠物，发送【宠物列表】看看吧");
  if (pet_of(p, p.me, r->name)) p.refuse("你已经有" + r->name + "了");
  if (p.number("SELECT COUNT(*) FROM pets WHERE member = ?", {p.me}) >= slots(p))
    p.refuse("宠物槽已满（" + to_text(slots(p)) + "个），请先【宠物放生】或【扩建宠物槽】");
  p.debit(p.me, r->price, "捕捉宠物",
          "捕捉" + r->name + "需要" + to_text(r->price) + "幻币，你的幻币不足");
  if (p.roll(1, 100) > r->chance_percent)
    return "你花费" + to_text(r->price) + "幻币扔出了捕捉球……可惜" + r->name + "挣脱逃走了！";
  p.pet_born(p.me, r->name);
  return "你花费" + to_text(r->price) + "幻币扔出了捕捉球……捕捉成功！获得宠物【" + r->name +
         "】\\n发送【出战宠物" + r->name + "】让它出战";
}

Gbk release(Play& p) {
  const Pet pet = own_pet(p, p.cmd.argument);
  if (p.account_text(p.me, "fighting_pet") == pet.name) {
    if (idling(p)) p.refuse(pet.name + "正在挂机，请先【退出挂机】");
    p.set_account_text(p.me, "fighting_pet", "");
  }
  p.pet_gone(p.me, pet.name);
  return "你放生了" + pet.name + "，它依依不舍地离开了……";
}

Gbk fight(Play& p) {
  const Pet pet = own_pet(p, p.cmd.argument);
  if (idling(p)) p.refuse("宠物正在挂机，请先【退出挂机】");
  p.set_account_text(p.me, "fighting_pet", pet.name);
  return "【" + pet.name + "】出战！等级" + to_text(pet.level) + "，战力" + to_text(power(p, pet));
}

Gbk look(Play& p) {
  const Pet pet = own_pet(p, p.cmd.argument);
  const bool out = p.account_text(p.me, "fighting_pet") == pet.name;
  return "【" + pet.name + "】\\n等级：" + to_text(pet.level) + "\\n经验：" +
         to_text(pet.exp % kExpPerLevel) + "/" + to_text(kExpPerLevel) + "\\n战力：" +
         to_text(power(p, pet)) + "\\n状态：" +
         (out ? (idling(p) ? "挂机中" : "出战中") : "休息中");
}

Gbk pk(Play& p) {
  const Gbk rival = target_of(p, p.cmd.argument, "请输入正确的QQ号或艾特\\n宠物PK+QQ\\n宠物PK+@QQ",
                              "不可以自己和自己宠物PK", false);
  auto mine = pet_of(p, p.me, p.account_text(p.me, "fighting_pet"));
  if (!mine) p.refuse("你还没有出战的宠物，发送【出战宠物+宠物名】");
  if (idling(p)) p.refuse("你的宠物正在挂机，请先【退出挂机】");
  const int64_t ready = p.account(p.me, "pk_at") + p.rules.pk_cooldown_seconds;
  if (p.now < ready) p.refuse("宠物还在休息，" + duration_text(ready - p.now) + "后才能再次PK");
  auto theirs = pet_of(p, rival, p.account_text(rival, "fighting_pet"));
  if (!theirs || p.account(rival, "idle_since") > 0) p.refuse(rival + "没有可以PK的出战宠物");
  const int64_t a = power(p, *mine) * p.roll(70, 130), b = power(p, *theirs) * p.roll(70, 130);
  const bool won = a >= b;
  const Gbk& winner = won ? p.me : rival;
  const Gbk& loser = won ? rival : p.me;
  const int64_t stake = std::min(p.rules.pk_stake, p.account(loser, "wallet"));
  p.move(loser, winner, stake, "");
  p.run("UPDATE players SET pk_win = pk_win + 1 WHERE member = ?", {winner});
  p.run("UPDATE players SET pk_loss = pk_loss + 1 WHERE member = ?", {loser});
  p.set_account(p.me, "pk_at", p.now);
  add_exp(p, p.me, mine->name, won ? 20 : 5);
  add_exp(p, rival, theirs->name, won ? 5 : 20);
  return "你的【" + mine->name + "】与" + rival + "的【" + theirs->name + "】展开激战……\\n" +
         (won ? "你赢了！获得" : "你输了，失去") + to_text(stake) + "幻币";
}

Gbk record(Play& p) {
  const int64_t w = p.account(p.me, "pk_win"), l = p.account(p.me, "pk_loss");
  return "【PK战绩】\\n胜：" + to_text(w) + "\\n负：" + to_text(l) + "\\n胜率：" +
         to_text(w + l ? w * 100 / (w + l) : 0) + "%";
}

Gbk pet_bag(Play& p) {
  const auto rows = p.rows("SELECT name, level FROM pets WHERE member = ? ORDER BY name", {p.me});
  Gbk out = "【宠物背包】" + to_text(static_cast<int64_t>(rows.size())) + "/" + to_text(slots(p));
  const Gbk fighting = p.account_text(p.me, "fighting_pet");
  for (const auto& r : rows)
    out += "\\n" + text_of(r[0]) + " Lv" + to_text(int_of(r[1])) +
           (text_of(r[0]) == fighting ? "（出战）" : "");
  if (rows.empty()) out += "\\n还没有宠物，发送【宠物列表】看看吧";
  return out;
}

Gbk idle(Play& p) {
  auto pet = pet_of(p, p.me, p.account_text(p.me, "fighting_pet"));
  if (!pet) p.refuse("你还没有出战的宠物，发送【出战宠物+宠物名】");
  if (idling(p)) p.refuse(pet->name + "已经在挂机了");
  p.set_account(p.me, "idle_since", p.now);
  return "【" + pet->name + "】开始挂机，每小时可获得" + to_text(p.rules.idle_coins_per_hour) +
         "幻币（最多" + to_text(p.rules.idle_max_hours) + "小时）\\n发送【退出挂机】领取收益";
}

Gbk stop_idle(Play& p) {
  const int64_t since = p.account(p.me, "idle_since");
  if (since <= 0) p.refuse("你的宠物没有在挂机");
  const int64_t hours = std::min((p.now - since) / 3600, p.rules.idle_max_hours);
  const int64_t coins = hours * p.rules.idle_coins_per_hour;
  p.set_account(p.me, "idle_since", 0);
  p.credit(p.me, coins, "宠物挂机");
  const Gbk name = p.account_text(p.me, "fighting_pet");
  add_exp(p, p.me, name, hours * 10);
  return "挂机结束！共挂机" + duration_text(std::max<int64_t>(0, p.now - since)) + "\\n获得" +
         to_text(coins) + "幻币，" + name + "经验+" + to_text(hours * 10);
}

Gbk extend(Play& p) {
  const int64_t extra = p.account(p.me, "extra_slots");
  if (p.rules.start_slots + extra >= p.rules.max_slots)
    p.refuse("宠物槽已经达到上限" + to_text(p.rules.max_slots) + "个");
  const int64_t cost = p.rules.slot_price * (extra + 1);
  p.debit(p.me, cost, "扩建宠物槽", "扩建宠物槽需要" + to_text(cost) + "幻币，你的幻币不足");
  p.set_account(p.me, "extra_slots", extra + 1);
  return "扩建成功！花费" + to_text(cost) + "幻币，现在共有" +
         to_text(p.rules.start_slots + extra + 1) + "个宠物槽";
}

const PlayRule kRules[] = {
    {"宠物列表", species}, {"宠物详情", detail}, {"捕捉宠物", catch_pet}, {"宠物放生", release},
    {"出战宠物", fight},   {"查看宠物", look},   {"宠物PK", pk},          {"PK战绩", record},
    {"宠物背包", pet_bag}, {"宠物挂机", idle},   {"退出挂机", stop_idle}, {"扩建宠物槽", extend},
};

}  // namespace

std::span<const PlayRule> pet_rules() { return kRules; }

}  // namespace hs::service
