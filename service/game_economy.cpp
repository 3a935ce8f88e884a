// The economy: sign-in, loot, the bank with its interest, transfers, privileged
// top-ups and notices, membership, and the group rank lists.
#include <algorithm>

#include "base/text.h"
#include "game_play.h"

namespace hs::service {
namespace {

// "2024年5月1日" of a day number (days since 1970-01-01).
Gbk date_of_day(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return to_text(y) + "年" + to_text(m) + "月" + to_text(d) + "日";
}

void set_bank_since(Play& p, int64_t since) {
  p.run(
      "INSERT INTO bank_terms (member, since) VALUES (?, ?) "
      "ON CONFLICT (member) DO UPDATE SET since = ?",
      {p.me, since, since});
}

bool is_vip(Play& p, const Gbk& member) { return p.account(member, "vip_until") > p.today; }

// Interest of every whole day (86,400 s) the deposit was held since it last earned or
// grew, into the deposit; a part of a day held carries on to the next call.
void apply_interest(Play& p) {
  const int64_t bank = p.account(p.me, "bank");
  int64_t since = p.number("SELECT since FROM bank_terms WHERE member = ?", {p.me}, -1);
  if (since < 0) {  // kept by day number before: from that day's midnight
    const int64_t day = p.account(p.me, "bank_day");
    since = day > 0 ? day * 86400 - p.rules.utc_offset_hours * 3600 : p.now;
  }
  const int64_t days = bank > 0 && p.now > since ? (p.now - since) / 86400 : 0;
  if (bank <= 0 || p.now < since) since = p.now;
  since += days * 86400;
  set_bank_since(p, since);
  if (days == 0) return;
  __int128 interest = static_cast<__int128>(bank) * p.rules.bank_interest_per_mille *
                      std::min<int64_t>(days, 3650) / 1000;
  interest = std::min<__int128>(
      interest, std::max<int64_t>(0, 1'000'000'000'000'000 - bank));  // the deposit's ceiling
  const int64_t add = static_cast<int64_t>(interest);
  if (add <= 0) return;
  p.run("UPDATE players SET bank = bank + ? WHERE member = ?", {add, p.me});
  p.coins_created(add, "银行利息");
}

Gbk wallet_line(Play& p) { return "\\n当前幻币：" + to_text(p.account(p.me, "wallet")); }

Gbk sign_in(Play& p) {
  const int64_t last = p.account(p.me, "signed_day");
  if (last == p.today) p.refuse("今天已经签到过了，明天再来吧！" + wallet_line(p));
  const int64_t streak = last == p.today - 1 ? p.account(p.me, "streak") + 1 : 1;
  p.run(
      "UPDATE players SET signed_day = ?, streak = ?, sign_total = sign_total + 1 WHERE member = ?",
      {p.today, streak, p.me});
  p.credit(p.me, p.rules.sign_in_reward, "签到");
  Gbk out = "签到成功！获得" + to_text(p.rules.sign_in_reward) + "幻币";
  if (is_vip(p, p.me) && p.rules.vip_sign_in_bonus > 0) {
    p.credit(p.me, p.rules.vip_sign_in_bonus, "会员签到");
    out += "\\n会员加成：" + to_text(p.rules.vip_sign_in_bonus) + "幻币";
  }
  if (streak % p.rules.streak_days == 0 && p.rules.streak_bonus > 0) {
    p.credit(p.me, p.rules.streak_bonus, "连续签到");
    out +=
        "\\n已连续签到" + to_text(streak) + "天，额外奖励" + to_text(p.rules.streak_bonus) + "幻币";
  } else if (streak > 1) {  // the streak so far, and how far the bonus is
    out += "\\n已连续签到" + to_text(streak) + "天，再签" +
           to_text(p.rules.streak_days - streak % p.rules.streak_days) + "天有额外奖励";
  }
  return out + wallet_line(p);
}

Gbk query(Play& p) {
  apply_interest(p);
  return "幻币：" + to_text(p.account(p.me, "wallet")) + "\\n银行存款：" +
         to_text(p.account(p.me, "bank"));
}

// "recipient*amount", as the plug-in forwards it.
Gbk transfer(Play& p) {
  const Gbk format = "转账格式错误！请输入正确格式：\\n转账QQ*幻币数量";
  const std::vector<Gbk> f = split(p.cmd.argument, "*");
  if (f.size() != 2) p.refuse(format);
  const Gbk to = target_of(p, f[0], format, "不可以自己转账给自己的哦！", false);
  const int64_t amount = coins_of(p, f[1], format);
  if (!p.row("SELECT 1 FROM players WHERE member = ?", {to})) p.refuse(kNotStarted);
  p.move(p.me, to, amount, "转账失败！幻币不足" + wallet_line(p));
  return "转账成功！已向" + to + "转账" + to_text(amount) + "幻币" + wallet_line(p);
}

Gbk bank_move(Play& p, bool into_bank) {
  const Gbk what = into_bank ? "存款" : "取款";
  const int64_t amount = coins_of(p, p.cmd.argument, what + "失败！请输入大于0的幻币数值");
  auto state = [&p] {
    return "\\n当前幻币：" + to_text(p.account(p.me, "wallet")) + "\\n银行存款：" +
           to_text(p.account(p.me, "bank"));
  };
  // A refusal keeps nothing, the interest neither: it shows the accounts as they stay.
  const Gbk before = state();
  apply_interest(p);
  const char* from = into_bank ? "wallet" : "bank";
  if (p.account(p.me, from) < amount)
    p.refuse(what + "失败！" + (into_bank ? "幻币不足" : "银行存款不足") + before);
  p.run(into_bank ? "UPDATE players SET wallet = wallet - ?, bank = bank + ? WHERE member = ?"
                  : "UPDATE players SET bank = bank - ?, wallet = wallet + ? WHERE member = ?",
        {amount, amount, p.me});
  // Coins put in earn from now: a day begun on a smaller deposit is not paid on the new one.
  if (into_bank) set_bank_since(p, p.now);
  return what + "成功！" + (into_bank ? "存入" : "取出") + to_text(amount) + "幻币" + state();
}
Gbk deposit(Play& p) { return bank_move(p, true); }
Gbk withdraw(Play& p) { return bank_move(p, false); }

const char* const kLootPlaces[] = {"古墓深处", "沉船残骸", "山贼营地",
                                   "龙穴边缘", "废弃矿坑", "荒野遗迹"};

Gbk loot(Play& p) {
  int64_t used = p.account(p.me, "loot_day") == p.today ? p.account(p.me, "loot_count") : 0;
  const int64_t limit = p.rules.loot_per_day + (is_vip(p, p.me) ? p.rules.vip_loot_extra : 0);
  if (used >= limit)
    p.refuse("今天的夺宝次数已经用完了，明天再来吧！\\n每日夺宝次数：" + to_text(limit));
  ++used;
  p.run("UPDATE players SET loot_day = ?, loot_count = ? WHERE member = ?", {p.today, used, p.me});
  const int64_t coins = p.roll(p.rules.loot_min, p.rules.loot_max);
  p.credit(p.me, coins, "夺宝");
  const char* place = kLootPlaces[p.random.below(std::size(kLootPlaces))];
  return Gbk("你在") + place + "翻出一个宝箱，获得" + to_text(coins) +
         "幻币！\\n今日剩余夺宝次数：" + to_text(limit - used) + wallet_line(p);
}

// Privileged (the plug-in lets only privileged accounts send it): "recipient*amount".
Gbk recharge(Play& p) {
  const Gbk format = "充值幻币格式错误！请输入正确格式：\\n充值幻币QQ*充值数量";
  const std::vector<Gbk> f = split(p.cmd.argument, "*");
  if (f.size() != 2) p.refuse(format);
  // A privileged top-up may open an account: only the spelling is made the host's.
  const Gbk to = target_of(p, f[0], format, "", false);
  const int64_t amount = coins_of(p, f[1], format);
  if (p.account(to, "wallet") > kMaxAmount - amount) p.refuse("充值失败！对方幻币已达上限");
  p.credit(to, amount, "充值幻币");
  return "充值成功！已为" + to + "充值" + to_text(amount) + "幻币\\n对方当前幻币：" +
         to_text(p.account(to, "wallet"));
}

// Privileged: the text goes to every group of every robot as a "通知" broadcast.
Gbk notice(Play& p) {
  Gbk text = p.cmd.argument;
  for (size_t at; (at = text.find('|')) != Gbk::npos;) text.replace(at, 1, "｜");
  if (text.empty()) p.refuse("请输入发布通知内容");
  if (text.size() > 1000) p.refuse("通知内容过长！最多1000字节");
  p.broadcast("通知", text);
  return "通知发布成功！";
}

Gbk buy_membership(Play& p) {
  const int64_t until = std::max(p.account(p.me, "vip_until"), p.today) + p.rules.vip_days;
  p.debit(p.me, p.rules.vip_price, "充值会员",
          "充值会员失败！需要" + to_text(p.rules.vip_price) + "幻币" + wallet_line(p));
  p.set_account(p.me, "vip_until", until);
  return "充值会员成功！花费" + to_text(p.rules.vip_price) + "幻币\\n会员有效期至" +
         date_of_day(until - 1) + "\\n会员特权：签到加成" + to_text(p.rules.vip_sign_in_bonus) +
         "幻币，每日夺宝次数+" + to_text(p.rules.vip_loot_extra) + wallet_line(p);
}

Gbk membership(Play& p) {
  const int64_t until = p.account(p.me, "vip_until");
  if (until <= p.today)
    return "你还不是会员哦！\\n发送【充值会员】花费" + to_text(p.rules.vip_price) + "幻币开通" +
           to_text(p.rules.vip_days) + "天会员";
  return "尊贵的会员，你的会员有效期至" + date_of_day(until - 1) + "\\n剩余" +
         to_text(until - p.today) + "天";
}

// One group's list, ten a page: the SQL gives member and value, `unit` follows the value.
Gbk rank_list(Play& p, const char* title, const char* value_sql, const char* unit_before,
              const char* unit_after, const char* where = "", bool by_today = false) {
  const int64_t page = page_of(p.cmd.argument);
  const std::string sql = std::string("SELECT a.member, ") + value_sql +
                          " FROM players a JOIN members m ON m.member = a.member WHERE m.grp = ? " +
                          where + " ORDER BY 2 DESC, a.member LIMIT 10 OFFSET ?";
  Gbk out = Gbk(title) + " 第" + to_text(page) + "页";
  int64_t place = (page - 1) * 10;
  // The membership list reads the day twice: the days left and the still valid ones.
  const auto rows = by_today ? p.rows(sql, {p.today, p.cmd.group, p.today, (page - 1) * 10})
                             : p.rows(sql, {p.cmd.group, (page - 1) * 10});
  for (const auto& r : rows)
    out += "\\n" + to_text(++place) + ". " + text_of(r[0]) + "：" + unit_before +
           to_text(int_of(r[1])) + unit_after;
  if (rows.empty()) out += "\\n暂无数据";
  return out;
}

Gbk coin_rank(Play& p) { return rank_list(p, "幻币排行", "a.wallet", "", "幻币"); }
Gbk sign_rank(Play& p) {
  return rank_list(p, "签到排行", "a.sign_total", "累计签到", "天", "AND a.sign_total > 0");
}
Gbk charm_rank(Play& p) {
  return rank_list(p, "魅力排行", "a.charm", "魅力", "", "AND a.charm > 0");
}
Gbk vip_rank(Play& p) {
  return rank_list(p, "会员排行", "a.vip_until - ?", "剩余", "天", "AND a.vip_until > ?", true);
}

constexpr CommandHandler kHandlers[] = {
    {"签到", sign_in},
    {"查询", query},
    {"转账", transfer},
    {"银行存款", deposit},
    {"银行取款", withdraw},
    {"幻币排行", coin_rank},
    {"签到排行", sign_rank},
    {"魅力排行", charm_rank},
    {"会员排行", vip_rank},
    {"夺宝", loot},
    {"充值幻币", recharge},
    {"发布通知", notice},
    {"充值会员", buy_membership},
    {"会员查询", membership},
};
static_assert(plays_its_part(kHandlers, GamePart::Economy),
              "the handlers of this part are not the catalogue's");

}  // namespace

std::span<const CommandHandler> economy_handlers() { return kHandlers; }

}  // namespace hs::service
