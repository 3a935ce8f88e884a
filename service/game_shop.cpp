// The shop: gifts bought and given (raising the recipient's 魅力), weapons bought and
// worn, and the bag.
#include "base/text.h"
#include "game_play.h"

namespace hs::service {
namespace {

Gbk wallet_line(Play& p) { return "\\n当前幻币：" + to_text(p.account(p.me, "wallet")); }

Gbk item_shop(Play& p) {
  Gbk out = "【物品商城】";
  for (const auto& i : p.rules.items)
    out += "\\n" + i.name + "：" + to_text(i.price) + "幻币（魅力+" + to_text(i.charm) + "）";
  return out + "\\n购买：购买物品+物品名*数量\\n赠送：赠送QQ*物品*数量";
}

Gbk item_detail(Play& p) {
  const ItemRule* i = p.rules.item(p.cmd.argument);
  if (!i) p.refuse("没有找到物品【" + shown(p.cmd.argument) + "】，发送【物品商城】看看吧");
  return "【" + i->name + "】\\n价格：" + to_text(i->price) + "幻币\\n赠送给好友可增加对方魅力" +
         to_text(i->charm) + "点\\n你拥有：" + to_text(p.count(p.me, kItem, i->name)) + "个";
}

Gbk buy_item(Play& p) {
  const NameCount nc = name_and_count(
      p, p.cmd.argument, "格式错误哦！\\n购买物品+物品名\\n或购买物品+物品名*购买数量");
  const ItemRule* i = p.rules.item(nc.name);
  if (!i) p.refuse("商城里没有【" + shown(nc.name) + "】这件物品哦！");
  const int64_t cost = i->price * nc.count;
  p.debit(p.me, cost, "购买物品", "购买失败！需要" + to_text(cost) + "幻币" + wallet_line(p));
  p.give(p.me, kItem, i->name, nc.count, "购买物品");
  return "购买成功！花费" + to_text(cost) + "幻币购买了" + to_text(nc.count) + "个" + i->name +
         wallet_line(p);
}

// "recipient*item*count", as the plug-in forwards it.
Gbk gift(Play& p) {
  const std::vector<Gbk> f = split(p.cmd.argument, "*");
  const Gbk format = "赠送格式错误！请输入正确格式：\\n赠送QQ*物品\\n赠送QQ*物品*数量";
  if (f.size() != 3) p.refuse(format);
  const Gbk to = target_of(p, f[0], format, "不可以自己赠送物品给自己的哦！");
  const auto n = amount_of(f[2]);
  if (!n || *n > 100000) p.refuse("赠送数量不正确！请输入1到100000之间的数量");
  const ItemRule* i = p.rules.item(f[1]);
  if (!i) p.refuse("没有【" + shown(f[1]) + "】这件物品，发送【物品商城】看看吧");
  p.take(p.me, kItem, i->name, *n, "赠送", "赠送失败！你的背包里没有足够的" + i->name);
  const int64_t charm = i->charm * *n;
  p.run("UPDATE players SET charm = charm + ? WHERE member = ?", {charm, to});
  return "赠送成功！你将" + to_text(*n) + "个" + i->name + "送给了" + to + "\\n对方魅力+" +
         to_text(charm) + "，当前魅力：" + to_text(p.account(to, "charm"));
}

Gbk bag_lines(Play& p, const char* kind, const char* unit) {
  Gbk out;
  for (const auto& r :
       p.rows("SELECT name, n FROM bags WHERE member = ? AND kind = ? ORDER BY name",
              {p.me, std::string(kind)}))
    out += "\\n" + text_of(r[0]) + " x" + to_text(int_of(r[1])) + unit;
  return out;
}

Gbk my_bag(Play& p) {
  Gbk items = bag_lines(p, kItem, "");
  Gbk weapons = bag_lines(p, kWeapon, "");
  Gbk out = "【我的背包】\\n魅力：" + to_text(p.account(p.me, "charm"));
  out += "\\n物品：" + (items.empty() ? Gbk("\\n空空如也") : items);
  out += "\\n武器：" + (weapons.empty() ? Gbk("\\n空空如也") : weapons);
  return out;
}

Gbk weapon_shop(Play& p) {
  Gbk out = "【武器商城】";
  for (const auto& w : p.rules.weapons)
    out += "\\n" + w.name + "：" + to_text(w.price) + "幻币（攻击+" + to_text(w.attack) + "）";
  return out + "\\n购买：购买武器+武器名\\n装备：使用武器+武器名";
}

Gbk buy_weapon(Play& p) {
  const WeaponRule* w = p.rules.weapon(p.cmd.argument);
  if (!w) p.refuse("武器商城里没有【" + shown(p.cmd.argument) + "】，发送【武器商城】看看吧");
  if (p.count(p.me, kWeapon, w->name) > 0) p.refuse("你已经拥有" + w->name + "了，不用重复购买");
  p.debit(p.me, w->price, "购买武器",
          "购买武器失败！需要" + to_text(w->price) + "幻币" + wallet_line(p));
  p.give(p.me, kWeapon, w->name, 1, "购买武器");
  return "购买成功！获得武器【" + w->name + "】攻击+" + to_text(w->attack) + "\\n发送【使用武器" +
         w->name + "】装备它" + wallet_line(p);
}

Gbk use_weapon(Play& p) {
  if (p.cmd.argument.empty()) {
    const Gbk worn = p.account_text(p.me, "weapon");
    return worn.empty() ? Gbk("你还没有装备武器\\n格式：使用武器+武器名")
                        : "当前装备：" + worn + "\\n格式：使用武器+武器名";
  }
  const WeaponRule* w = p.rules.weapon(p.cmd.argument);
  if (!w || p.count(p.me, kWeapon, w->name) == 0)
    p.refuse("你没有武器【" + shown(p.cmd.argument) + "】，发送【我的武器】查看");
  p.set_account_text(p.me, "weapon", w->name);
  return "装备成功！当前武器：" + w->name + "（攻击+" + to_text(w->attack) + "）";
}

Gbk my_weapons(Play& p) {
  const Gbk list = bag_lines(p, kWeapon, "");
  if (list.empty()) return "你还没有武器，发送【武器商城】看看吧";
  const Gbk worn = p.account_text(p.me, "weapon");
  return "【我的武器】" + list + "\\n当前装备：" + (worn.empty() ? Gbk("无") : worn);
}

const PlayRule kRules[] = {
    {"物品商城", item_shop},  {"物品详情", item_detail}, {"购买物品", buy_item},
    {"赠送", gift},           {"我的背包", my_bag},      {"武器商城", weapon_shop},
    {"购买武器", buy_weapon}, {"使用武器", use_weapon},  {"我的武器", my_weapons},
};

}  // namespace

std::span<const PlayRule> shop_rules() { return kRules; }

}  // namespace hs::service
