// Clans: founded for a price, joined by name, led by a 族长 with up to max_admins 管理;
// members donate to the clan's funds, the leaders set a daily welfare each member takes
// from them, and upgrades are paid from them. Leaving, handing over and dissolving wait
// for a 确认 within confirm_seconds. 死人检测 lists the members not seen for N days,
// 一键移除 removes the listed ones.
#include "base/text.h"
#include "game_play.h"

namespace hs::service {
namespace {

constexpr const char* kOwner = "族长";
constexpr const char* kAdmin = "管理";
constexpr const char* kMember = "成员";

struct Clan {
  Gbk name, owner, declaration;
  int64_t level, funds, welfare;
};

std::optional<Clan> clan_named(Play& p, const Gbk& name) {
  auto r = p.row("SELECT name, owner, declaration, level, funds, welfare FROM clans WHERE name = ?",
                 {name});
  if (!r) return std::nullopt;
  return Clan{text_of((*r)[0]), text_of((*r)[1]), text_of((*r)[2]),
              int_of((*r)[3]),  int_of((*r)[4]),  int_of((*r)[5])};
}

int64_t capacity(Play& p, int64_t level) {
  return p.rules.clan_base_members + p.rules.clan_members_per_level * (level - 1);
}
int64_t headcount(Play& p, const Gbk& clan) {
  return p.number("SELECT COUNT(*) FROM players WHERE clan = ?", {clan});
}

// The member's clan; refused when there is none.
Clan my_clan(Play& p) {
  const Gbk name = p.account_text(p.me, "clan");
  auto c = name.empty() ? std::nullopt : clan_named(p, name);
  if (!c) p.refuse("你还没有加入家族哦！\\n创建家族+家族名 或 加入家族+家族名");
  return *c;
}
Gbk my_role(Play& p) { return p.account_text(p.me, "role"); }
Clan led_clan(Play& p, bool admins_too) {
  Clan c = my_clan(p);
  const Gbk role = my_role(p);
  if (role != kOwner && !(admins_too && role == kAdmin))
    p.refuse(admins_too ? "只有族长和管理才可以这样做哦！" : "只有族长才可以这样做哦！");
  return c;
}

void leave_clan(Play& p, const Gbk& member) {
  p.run("UPDATE players SET clan = '', role = '', pending = '' WHERE member = ?", {member});
}

// The member named in the argument (spaces the plug-in kept are dropped), in the same clan.
Gbk fellow(Play& p, const Clan& c) {
  Gbk who;
  for (size_t i = 0; i < p.cmd.argument.size(); ++i) {
    const unsigned char ch = p.cmd.argument[i];
    if (ch == ' ') continue;
    if (ch == 0xA1 && i + 1 < p.cmd.argument.size() &&
        static_cast<unsigned char>(p.cmd.argument[i + 1]) == 0xA1) {
      ++i;
      continue;
    }
    who += static_cast<char>(ch);
  }
  who = target_of(p, who, "请输入正确的QQ号", "", false);
  if (p.account_text(who, "clan") != c.name) p.refuse(who + "不是本家族的成员");
  return who;
}

Gbk clan_card(Play& p, const Clan& c) {
  return "【" + c.name + "】\\n族长：" + c.owner + "\\n等级：" + to_text(c.level) + "\\n成员：" +
         to_text(headcount(p, c.name)) + "/" + to_text(capacity(p, c.level)) + "\\n家族资金：" +
         to_text(c.funds) + "幻币\\n每日福利：" + to_text(c.welfare) + "幻币\\n宣言：" +
         (c.declaration.empty() ? Gbk("暂无") : c.declaration);
}

Gbk create(Play& p) {
  const Gbk& name = p.cmd.argument;
  if (name.empty() || name.size() > 20) p.refuse("创建失败哦！家族名称长度不符合");
  // "|" and "*" part the link's fields and the commands' arguments.
  if (name.find_first_of("|*") != Gbk::npos) p.refuse("创建失败哦！家族名称不能含有“|”或“*”");
  if (!p.account_text(p.me, "clan").empty()) p.refuse("你已经有家族了，不能再创建家族");
  if (clan_named(p, name)) p.refuse("家族【" + name + "】已经存在了，换个名字吧");
  p.debit(p.me, p.rules.clan_price, "创建家族",
          "创建家族需要" + to_text(p.rules.clan_price) + "幻币，你的幻币不足");
  p.run(
      "INSERT INTO clans (name, owner, level, funds, declaration, created, welfare) VALUES (?, ?, "
      "1, 0, '', ?, 0)",
      {name, p.me, p.now});
  p.run("UPDATE players SET clan = ?, role = ? WHERE member = ?", {name, Gbk(kOwner), p.me});
  return "恭喜！家族【" + name + "】创建成功，你就是族长了！\\n花费" + to_text(p.rules.clan_price) +
         "幻币";
}

Gbk join(Play& p) {
  if (!p.account_text(p.me, "clan").empty()) p.refuse("你已经有家族了，请先退出家族");
  auto c = clan_named(p, p.cmd.argument);
  if (!c) p.refuse("没有找到家族【" + shown(p.cmd.argument) + "】");
  if (headcount(p, c->name) >= capacity(p, c->level)) p.refuse("家族【" + c->name + "】人数已满");
  p.run("UPDATE players SET clan = ?, role = ?, welfare_day = ? WHERE member = ?",
        {c->name, Gbk(kMember), p.today, p.me});
  return "加入家族【" + c->name + "】成功！欢迎新成员";
}

Gbk info(Play& p) { return clan_card(p, my_clan(p)) + "\\n你的职位：" + my_role(p); }

Gbk view(Play& p) {
  auto c = clan_named(p, p.cmd.argument);
  if (!c) p.refuse("没有找到家族【" + shown(p.cmd.argument) + "】");
  return clan_card(p, *c);
}

Gbk rank(Play& p) {
  const int64_t page = page_of(p.cmd.argument);
  const auto rows = p.rows(
      "SELECT name, level, funds FROM clans ORDER BY level DESC, funds DESC, name LIMIT 10 OFFSET "
      "?",
      {(page - 1) * 10});
  Gbk out = "家族排行 第" + to_text(page) + "页";
  int64_t place = (page - 1) * 10;
  for (const auto& r : rows)
    out += "\\n" + to_text(++place) + ". " + text_of(r[0]) + "：" + to_text(int_of(r[1])) +
           "级 资金" + to_text(int_of(r[2]));
  if (rows.empty()) out += "\\n暂无数据";
  return out;
}

Gbk take_welfare(Play& p) {
  const Clan c = my_clan(p);
  if (c.welfare <= 0) p.refuse("家族还没有设定福利，请族长或管理【发放福利】");
  if (p.account(p.me, "welfare_day") == p.today) p.refuse("今天的家族福利已经领过了，明天再来吧");
  p.from_clan(c.name, p.me, c.welfare, "家族资金不足，无法领取福利");
  p.set_account(p.me, "welfare_day", p.today);
  return "领取家族福利" + to_text(c.welfare) + "幻币成功！\\n当前幻币：" +
         to_text(p.account(p.me, "wallet"));
}

Gbk donate(Play& p) {
  const Clan c = my_clan(p);
  const int64_t amount = coins_of(p, p.cmd.argument, "捐献幻币失败哦！请输入正确的幻币额度");
  p.to_clan(p.me, c.name, amount, "捐献失败！你的幻币不足");
  p.run(
      "INSERT INTO clan_donations (clan, member, amount) VALUES (?, ?, ?) "
      "ON CONFLICT (clan, member) DO UPDATE SET amount = clan_donations.amount + ?",
      {c.name, p.me, amount, amount});
  return "感谢你为家族【" + c.name + "】捐献" + to_text(amount) + "幻币！\\n家族资金：" +
         to_text(c.funds + amount);
}

Gbk set_welfare(Play& p) {
  const Clan c = led_clan(p, true);
  const int64_t amount = coins_of(p, p.cmd.argument, "输入要发放福利金额");
  const int64_t most = c.funds * p.rules.welfare_max_percent / 100;
  if (amount > most)
    p.refuse("福利设定失败！每日福利最多为家族资金的" + to_text(p.rules.welfare_max_percent) +
             "%\\n当前最多" + to_text(most) + "幻币");
  p.run("UPDATE clans SET welfare = ? WHERE name = ?", {amount, c.name});
  return "福利设定成功！家族成员每天可【领取福利】" + to_text(amount) + "幻币\\n家族资金：" +
         to_text(c.funds);
}

Gbk declare(Play& p) {
  const Clan c = led_clan(p, true);
  if (p.cmd.argument.size() > 80) p.refuse("更改家族宣言失败！长度过长");
  p.run("UPDATE clans SET declaration = ? WHERE name = ?", {p.cmd.argument, c.name});
  return p.cmd.argument.empty() ? Gbk("家族宣言已清空") : "家族宣言已更改为：" + p.cmd.argument;
}

Gbk upgrade(Play& p) {
  const Clan c = led_clan(p, false);
  if (c.level >= p.rules.clan_max_level) p.refuse("家族已经是最高等级了");
  const int64_t cost = p.rules.clan_upgrade_price * c.level;
  p.clan_sink(c.name, cost, "家族升级",
              "升级需要家族资金" + to_text(cost) + "幻币，当前只有" + to_text(c.funds));
  p.run("UPDATE clans SET level = level + 1 WHERE name = ?", {c.name});
  return "家族升级成功！当前等级：" + to_text(c.level + 1) + "\\n成员上限：" +
         to_text(capacity(p, c.level + 1));
}

Gbk list_members(Play& p, bool leaders) {
  const Clan c = my_clan(p);
  const auto rows = p.rows(
      leaders ? "SELECT member, role FROM players WHERE clan = ? AND role <> ? ORDER BY role DESC, "
                "member"
              : "SELECT member, role FROM players WHERE clan = ? AND role <> ? ORDER BY member",
      {c.name, Gbk(leaders ? kMember : "")});
  Gbk out = Gbk(leaders ? "【管理列表】" : "【成员列表】") + c.name;
  for (const auto& r : rows) out += "\\n" + text_of(r[0]) + "（" + text_of(r[1]) + "）";
  return out;
}
Gbk members(Play& p) { return list_members(p, false); }
Gbk leaders(Play& p) { return list_members(p, true); }

Gbk remove_member(Play& p) {
  const Clan c = led_clan(p, true);
  const Gbk who = fellow(p, c);
  if (who == p.me) p.refuse("不可以移除自己哦，请使用【退出家族】");
  const Gbk role = p.account_text(who, "role");
  if (role == kOwner || (role == kAdmin && my_role(p) != kOwner)) p.refuse("你没有权限移除" + who);
  leave_clan(p, who);
  return "已将" + who + "移出家族【" + c.name + "】";
}

Gbk add_admin(Play& p) {
  const Clan c = led_clan(p, false);
  const Gbk who = fellow(p, c);
  if (p.account_text(who, "role") != kMember) p.refuse(who + "已经是管理或族长了");
  if (p.number("SELECT COUNT(*) FROM players WHERE clan = ? AND role = ?", {c.name, Gbk(kAdmin)}) >=
      p.rules.clan_max_admins)
    p.refuse("管理人数已达上限" + to_text(p.rules.clan_max_admins) + "人");
  p.set_account_text(who, "role", kAdmin);
  return "已将" + who + "设为家族管理";
}

Gbk drop_admin(Play& p) {
  const Clan c = led_clan(p, false);
  const Gbk who = fellow(p, c);
  if (p.account_text(who, "role") != kAdmin) p.refuse(who + "不是家族管理");
  p.set_account_text(who, "role", kMember);
  return "已撤下" + who + "的管理职位";
}

// The confirmations: what waits, for whom, until when.
void ask(Play& p, const char* what, const Gbk& target) {
  p.run("UPDATE players SET pending = ?, pending_target = ?, pending_until = ? WHERE member = ?",
        {Gbk(what), target, p.now + p.rules.confirm_seconds, p.me});
}
Gbk pending_target(Play& p, const char* what, const Gbk& missing) {
  if (p.account_text(p.me, "pending") != what || p.account(p.me, "pending_until") < p.now)
    p.refuse(missing);
  const Gbk target = p.account_text(p.me, "pending_target");
  p.run("UPDATE players SET pending = '' WHERE member = ?", {p.me});
  return target;
}
Gbk in_time(Play& p) { return "\\n请在" + duration_text(p.rules.confirm_seconds) + "内回复"; }

Gbk quit(Play& p) {
  const Clan c = my_clan(p);
  if (my_role(p) == kOwner) p.refuse("族长不能退出家族，请先【转让家族】或【销毁家族】");
  ask(p, "退出", c.name);
  return "确定要退出家族【" + c.name + "】吗？\\n发送【确认退出】或【取消退出】" + in_time(p);
}
Gbk confirm_quit(Play& p) {
  const Gbk name = pending_target(p, "退出", "你没有待确认的退出家族操作，请先发送【退出家族】");
  if (p.account_text(p.me, "clan") != name) p.refuse("你已经不在家族【" + name + "】中了");
  leave_clan(p, p.me);
  return "你已退出家族【" + name + "】";
}
Gbk cancel_quit(Play& p) {
  pending_target(p, "退出", "你没有待确认的退出家族操作");
  return "已取消退出家族";
}

Gbk hand_over(Play& p) {
  const Clan c = led_clan(p, false);
  const Gbk who = fellow(p, c);
  if (who == p.me) p.refuse("不可以自己转让家族给自己");
  ask(p, "转让", who);
  return "确定要将家族【" + c.name + "】转让给" + who + "吗？\\n发送【确认转让】或【取消转让】" +
         in_time(p);
}
Gbk confirm_hand_over(Play& p) {
  const Gbk who = pending_target(p, "转让", "你没有待确认的转让家族操作，请先发送【转让家族】");
  const Clan c = led_clan(p, false);
  if (p.account_text(who, "clan") != c.name) p.refuse(who + "已经不是本家族的成员了");
  p.set_account_text(p.me, "role", kMember);
  p.set_account_text(who, "role", kOwner);
  p.run("UPDATE clans SET owner = ? WHERE name = ?", {who, c.name});
  return "家族【" + c.name + "】已转让给" + who + "，新族长上任！";
}
Gbk cancel_hand_over(Play& p) {
  pending_target(p, "转让", "你没有待确认的转让家族操作");
  return "已取消转让家族";
}

Gbk dissolve(Play& p) {
  const Clan c = led_clan(p, false);
  ask(p, "销毁", c.name);
  return "确定要销毁家族【" + c.name + "】吗？家族资金" + to_text(c.funds) +
         "幻币将按捐献归还给捐献者\\n发送【确认销毁】或【取消销毁】" + in_time(p);
}
Gbk confirm_dissolve(Play& p) {
  const Gbk name = pending_target(p, "销毁", "你没有待确认的销毁家族操作，请先发送【销毁家族】");
  const Clan c = led_clan(p, false);
  if (c.name != name) p.refuse("家族已经变了，请重新发送【销毁家族】");
  // The funds belong to the clan: they go back to those who gave them, in proportion
  // (members gone since included); what division leaves, and funds nobody gave, to the leader.
  const auto givers =
      p.rows("SELECT member, amount FROM clan_donations WHERE clan = ? ORDER BY member", {c.name});
  int64_t given = 0;
  for (const auto& g : givers) given += int_of(g[1]);
  int64_t paid = 0, mine = 0;
  for (const auto& g : givers) {
    const int64_t share = static_cast<int64_t>(static_cast<__int128>(c.funds) * int_of(g[1]) /
                                               std::max<int64_t>(1, given));
    p.from_clan(c.name, text_of(g[0]), share, "家族资金有误");
    paid += share;
    if (text_of(g[0]) == p.me) mine += share;
  }
  p.from_clan(c.name, p.me, c.funds - paid, "家族资金有误");
  mine += c.funds - paid;
  p.run("UPDATE players SET clan = '', role = '' WHERE clan = ?", {c.name});
  p.run("DELETE FROM clan_dead WHERE clan = ?", {c.name});
  p.run("DELETE FROM clan_donations WHERE clan = ?", {c.name});
  p.run("DELETE FROM clans WHERE name = ?", {c.name});
  return "家族【" + c.name + "】已销毁，" + to_text(c.funds) + "幻币已按捐献归还给捐献者\\n你取回" +
         to_text(mine) + "幻币";
}
Gbk cancel_dissolve(Play& p) {
  pending_target(p, "销毁", "你没有待确认的销毁家族操作");
  return "已取消销毁家族";
}

Gbk dead_list(Play& p, const Clan& c) {
  const auto rows = p.rows(
      "SELECT member, days FROM clan_dead WHERE clan = ? ORDER BY days DESC, member", {c.name});
  if (rows.empty()) return "没有检测到死人";
  Gbk out = "【死人列表】共" + to_text(static_cast<int64_t>(rows.size())) + "人";
  size_t shown_rows = 0;
  for (const auto& r : rows) {
    if (++shown_rows > 30) {
      out += "\\n……";
      break;
    }
    out += "\\n" + text_of(r[0]) + "：" + to_text(int_of(r[1])) + "天未活跃";
  }
  return out + "\\n发送【一键移除】将他们移出家族";
}

Gbk dead_check(Play& p) {
  const Clan c = led_clan(p, true);
  const auto days = amount_of(p.cmd.argument);
  if (!days || *days > 3650) p.refuse("请输入检测死人的天数设定\\n例：死人检测7【7天】");
  p.run("DELETE FROM clan_dead WHERE clan = ?", {c.name});
  p.run(
      "INSERT INTO clan_dead (clan, member, days) SELECT clan, member, ? - last_day FROM players "
      "WHERE clan = ? AND role <> ? AND member <> ? AND last_day <= ?",
      {p.today, c.name, Gbk(kOwner), p.me, p.today - *days});
  return to_text(*days) + "天死人检测完成\\n" + dead_list(p, c);
}

Gbk dead_view(Play& p) { return dead_list(p, led_clan(p, true)); }

Gbk remove_dead(Play& p) {
  const Clan c = led_clan(p, true);
  // Admins may remove plain members only; the owner anyone but himself.
  const Gbk spared = my_role(p) == kOwner ? Gbk(kOwner) : Gbk(kAdmin);
  const auto rows = p.rows(
      "SELECT d.member FROM clan_dead d JOIN players a ON a.member = d.member "
      "WHERE d.clan = ? AND a.clan = ? AND a.role <> ? AND a.role <> ?",
      {c.name, c.name, Gbk(kOwner), spared});
  if (rows.empty()) p.refuse("没有可以移除的死人，请先发送【死人检测+天数】");
  for (const auto& r : rows) leave_clan(p, text_of(r[0]));
  p.run("DELETE FROM clan_dead WHERE clan = ?", {c.name});
  return "已将" + to_text(static_cast<int64_t>(rows.size())) + "名死人移出家族【" + c.name + "】";
}

const PlayRule kRules[] = {
    {"创建家族", create},
    {"加入家族", join},
    {"家族信息", info},
    {"查看家族", view},
    {"家族排行", rank},
    {"领取福利", take_welfare},
    {"捐献幻币", donate},
    {"发放福利", set_welfare},
    {"更改宣言", declare},
    {"家族升级", upgrade},
    {"成员列表", members},
    {"管理列表", leaders},
    {"移除成员", remove_member},
    {"添加管理", add_admin},
    {"撤下管理", drop_admin},
    {"退出家族", quit},
    {"确认退出", confirm_quit},
    {"取消退出", cancel_quit},
    {"转让家族", hand_over},
    {"确认转让", confirm_hand_over},
    {"取消转让", cancel_hand_over},
    {"销毁家族", dissolve},
    {"确认销毁", confirm_dissolve},
    {"取消销毁", cancel_dissolve},
    {"死人检测", dead_check},
    {"查看死人", dead_view},
    {"一键移除", remove_dead},
};

}  // namespace

std::span<const PlayRule> clan_rules() { return kRules; }

}  // namespace hs::service
