// Beside the original commands: marriage (求婚 / 同意求婚 / 离婚, the proposal paid with
// the most charming gift of the shop, the wedding announced to every group), red packets
// (发红包 amount*count in a group, 抢红包 there, what nobody took back to the sender after
// the rules' time) and the player's level and title from experience (我的等级).
#include <algorithm>
#include <array>

#include "base/text.h"
#include "game_play.h"

namespace hs::service {
namespace {

// ---- marriage -------------------------------------------------------------

Gbk spouse_of(Play& p, const Gbk& member) {
  return p.text("SELECT spouse FROM marriages WHERE member = ?", {member});
}

// The gift a proposal costs: the shop's most charming item.
const ItemRule& ring(Play& p) {
  return *std::max_element(p.rules.items.begin(), p.rules.items.end(),
                           [](const ItemRule& a, const ItemRule& b) { return a.charm < b.charm; });
}

Gbk propose(Play& p) {
  const Gbk to =
      target_of(p, p.cmd.argument, "请输入求婚对象的QQ号或艾特\\n求婚+QQ", "不可以向自己求婚哦！");
  if (!spouse_of(p, p.me).empty()) p.refuse("你已经结婚了，不能再求婚");
  if (!spouse_of(p, to).empty()) p.refuse(to + "已经结婚了");
  const ItemRule& r = ring(p);
  if (p.count(p.me, kItem, r.name) < 1)
    p.refuse("求婚需要一个【" + r.name + "】，发送【购买物品" + r.name + "】购买");
  p.run(
      "INSERT INTO proposals (target, proposer, until) VALUES (?, ?, ?) "
      "ON CONFLICT (target) DO UPDATE SET proposer = ?, until = ?",
      {to, p.me, p.now + p.rules.proposal_seconds, p.me, p.now + p.rules.proposal_seconds});
  return "你向" + to + "求婚了！\\n对方在" + duration_text(p.rules.proposal_seconds) +
         "内发送【同意求婚】即可结为夫妻";
}

Gbk accept(Play& p) {
  auto r = p.row("SELECT proposer, until FROM proposals WHERE target = ?", {p.me});
  if (!r || int_of((*r)[1]) < p.now) p.refuse("没有人向你求婚，或求婚已经过期了");
  const Gbk from = text_of((*r)[0]);
  p.run("DELETE FROM proposals WHERE target = ?", {p.me});
  if (!spouse_of(p, p.me).empty() || !spouse_of(p, from).empty())
    p.refuse("你们之中已经有人结婚了");
  const ItemRule& ring_rule = ring(p);
  p.take(from, kItem, ring_rule.name, 1, "求婚", from + "的【" + ring_rule.name + "】已经不在了");
  for (const auto& [a, b] : {std::pair{p.me, from}, std::pair{from, p.me}})
    p.run("INSERT INTO marriages (member, spouse, since) VALUES (?, ?, ?)", {a, b, p.now});
  p.run("UPDATE players SET charm = charm + ? WHERE member = ?", {ring_rule.charm, p.me});
  p.broadcast("结婚公告", "恭喜" + from + "和" + p.me + "喜结连理！" + from + "献上了【" +
                              ring_rule.name + "】，祝百年好合！");
  return "你答应了" + from + "的求婚，你们结为夫妻了！\\n魅力+" + to_text(ring_rule.charm);
}

Gbk divorce(Play& p) {
  const Gbk spouse = spouse_of(p, p.me);
  if (spouse.empty()) p.refuse("你还没有结婚哦");
  p.debit(p.me, p.rules.divorce_price, "离婚",
          "离婚需要" + to_text(p.rules.divorce_price) + "幻币，你的幻币不足");
  p.run("DELETE FROM marriages WHERE member = ? OR member = ?", {p.me, spouse});
  return "你和" + spouse + "离婚了，花费" + to_text(p.rules.divorce_price) + "幻币";
}

// ---- red packets ----------------------------------------------------------

// Packets past their time give what is left back to their senders.
void return_expired(Play& p) {
  for (const auto& r :
       p.rows("SELECT id, sender, coins FROM red_packets WHERE until <= ? ORDER BY id", {p.now})) {
    p.run("DELETE FROM red_packets WHERE id = ?", {int_of(r[0])});
    p.run("DELETE FROM red_packet_takers WHERE id = ?", {int_of(r[0])});
    p.ensure(text_of(r[1]));
    p.run("UPDATE players SET wallet = wallet + ? WHERE member = ?", {int_of(r[2]), text_of(r[1])});
  }
}

Gbk send_packet(Play& p) {
  const Gbk format = "发红包格式错误！请输入正确格式：\\n发红包幻币数量*个数";
  const std::vector<Gbk> f = split(p.cmd.argument, "*");
  if (f.size() != 2) p.refuse(format);
  const int64_t coins = coins_of(p, f[0], format);
  const auto n = amount_of(f[1]);
  if (!n || *n > p.rules.red_packet_max_count)
    p.refuse("红包个数不正确！请输入1到" + to_text(p.rules.red_packet_max_count) + "之间的个数");
  if (coins < *n) p.refuse("每个红包至少1幻币");
  return_expired(p);
  if (p.account(p.me, "wallet") < coins) p.refuse("发红包失败！幻币不足" + Gbk());
  p.run("UPDATE players SET wallet = wallet - ? WHERE member = ?", {coins, p.me});
  p.run(
      "INSERT INTO red_packets (id, grp, sender, coins, shares, until) SELECT "
      "COALESCE(MAX(id), 0) + 1, ?, ?, ?, ?, ? FROM red_packets",
      {p.cmd.group, p.me, coins, *n, p.now + p.rules.red_packet_seconds});
  return "红包已发出！" + to_text(coins) + "幻币分成" + to_text(*n) +
         "个\\n群友发送【抢红包】来抢吧，" + duration_text(p.rules.red_packet_seconds) +
         "后未抢完的退回";
}

Gbk grab_packet(Play& p) {
  return_expired(p);
  const auto r = p.row(
      "SELECT id, sender, coins, shares FROM red_packets WHERE grp = ? AND id NOT IN "
      "(SELECT id FROM red_packet_takers WHERE member = ?) ORDER BY id LIMIT 1",
      {p.cmd.group, p.me});
  if (!r) return "没有可以抢的红包了";  // an answer, not a refusal: the returns above are kept
  const int64_t id = int_of((*r)[0]), left = int_of((*r)[2]), shares = int_of((*r)[3]);
  // Luck decides, each share at least 1: up to twice the average of what is left.
  const int64_t got = shares == 1 ? left : p.roll(1, std::max<int64_t>(1, 2 * left / shares - 1));
  p.run("INSERT INTO red_packet_takers (id, member) VALUES (?, ?)", {id, p.me});
  if (shares == 1) {
    p.run("DELETE FROM red_packets WHERE id = ?", {id});
    p.run("DELETE FROM red_packet_takers WHERE id = ?", {id});
  } else {
    p.run("UPDATE red_packets SET coins = coins - ?, shares = shares - 1 WHERE id = ?", {got, id});
  }
  p.run("UPDATE players SET wallet = wallet + ? WHERE member = ?", {got, p.me});
  return "你抢到了" + text_of((*r)[1]) + "的红包，获得" + to_text(got) + "幻币！\\n当前幻币：" +
         to_text(p.account(p.me, "wallet"));
}

// ---- level and title --------------------------------------------------------

struct Title {
  int64_t level;
  const char* name;
};
constexpr Title kTitles[] = {{1, "初出茅庐"},  {3, "小有名气"},  {6, "江湖好手"},
                             {10, "一方豪杰"}, {15, "一代宗师"}, {20, "传说"}};

// Level N needs 50·N·(N−1) experience.
int64_t level_of(int64_t exp) {
  int64_t n = 1;
  while (50 * (n + 1) * n <= exp && n < 1000) ++n;
  return n;
}

Gbk my_level(Play& p) {
  const int64_t exp = p.number("SELECT exp FROM experience WHERE member = ?", {p.me});
  const int64_t level = level_of(exp);
  const char* title = kTitles[0].name;
  for (const auto& t : kTitles)
    if (level >= t.level) title = t.name;
  const Gbk spouse = spouse_of(p, p.me);
  return "等级：" + to_text(level) + "【" + title + "】\\n经验：" + to_text(exp) + "/" +
         to_text(50 * (level + 1) * level) + "\\n连续签到：" + to_text(p.account(p.me, "streak")) +
         "天" + (spouse.empty() ? Gbk() : "\\n伴侣：" + spouse);
}

const PlayRule kRules[] = {
    {"求婚", propose},       {"同意求婚", accept},    {"离婚", divorce},
    {"发红包", send_packet}, {"抢红包", grab_packet}, {"我的等级", my_level},
};

// Experience a command earns when it plays (not when refused).
struct Experience {
  const char* command;
  int64_t exp;
};
constexpr Experience kExperience[] = {
    {"签到", 10},  {"夺宝", 2},     {"攻击", 2}, {"攻击魔尊", 3}, {"摘取", 3},
    {"宠物PK", 2}, {"捐献幻币", 2}, {"赠送", 2}, {"发红包", 2},
};

}  // namespace

std::span<const PlayRule> social_rules() { return kRules; }

void gain_experience(Play& p) {
  for (const auto& e : kExperience)
    if (p.cmd.name == e.command) {
      p.run(
          "INSERT INTO experience (member, exp) VALUES (?, ?) "
          "ON CONFLICT (member) DO UPDATE SET exp = experience.exp + ?",
          {p.me, e.exp, e.exp});
      return;
    }
}

}  // namespace hs::service
