// The farm: seeds bought and planted on numbered plots, crops that ripen over real
// time (faster when fertilised), bugs that come at half time and eat part of a harvest
// left to them, the store of crops and their sale.
#include <algorithm>

#include "base/text.h"
#include "game_play.h"

namespace hs::service {
namespace {

struct Crop {
  int64_t plot;
  Gbk seed;
  int64_t planted;
  bool fertilized, debugged;
};

int64_t plot_count(Play& p) { return p.rules.start_plots + p.account(p.me, "extra_plots"); }

std::optional<Crop> crop_at(Play& p, int64_t plot) {
  auto r = p.row(
      "SELECT plot, seed, planted, fertilized, debugged FROM plots WHERE member = ? AND plot = ?",
      {p.me, plot});
  if (!r) return std::nullopt;
  return Crop{int_of((*r)[0]), text_of((*r)[1]), int_of((*r)[2]), int_of((*r)[3]) != 0,
              int_of((*r)[4]) != 0};
}

int64_t grow_seconds(Play& p, const Crop& c) {
  const SeedRule* s = p.rules.seed(c.seed);
  const int64_t full = (s ? s->grow_minutes : 1) * 60;
  return c.fertilized ? full * (100 - p.rules.fertilize_percent) / 100 : full;
}
bool ripe(Play& p, const Crop& c) { return p.now - c.planted >= grow_seconds(p, c); }
bool bugs(Play& p, const Crop& c) {
  return !c.debugged && p.now - c.planted >= grow_seconds(p, c) / 2;
}

int64_t plot_of(Play& p) {
  const auto n = amount_of(p.cmd.argument);
  if (!n || *n > plot_count(p))
    p.refuse("土地序号不正确！你共有" + to_text(plot_count(p)) + "块土地");
  return *n;
}
Crop planted(Play& p, int64_t plot) {
  auto c = crop_at(p, plot);
  if (!c) p.refuse(to_text(plot) + "号土地还是空地哦");
  return *c;
}

Gbk state_of(Play& p, const Crop& c) {
  if (ripe(p, c)) return c.seed + "（已成熟，可以摘取）";
  Gbk s = c.seed + "（" + duration_text(grow_seconds(p, c) - (p.now - c.planted)) + "后成熟";
  if (c.fertilized) s += "，已施肥";
  if (bugs(p, c)) s += "，有虫子！";
  return s + "）";
}

Gbk seed_shop(Play& p) {
  Gbk out = "【种子商城】";
  for (const auto& s : p.rules.seeds)
    out += "\\n" + s.name + "：" + to_text(s.price) + "幻币，" +
           duration_text(s.grow_minutes * 60) + "成熟";
  return out + "\\n购买：购买种子+种子名*数量";
}

Gbk seed_detail(Play& p) {
  const SeedRule* s = p.rules.seed(p.cmd.argument);
  if (!s) p.refuse("没有【" + shown(p.cmd.argument) + "】这种种子，发送【种子商城】看看吧");
  return "【" + s->name + "】\\n价格：" + to_text(s->price) + "幻币\\n成熟时间：" +
         duration_text(s->grow_minutes * 60) + "\\n产量：" + to_text(s->yield) + "个\\n出售价格：" +
         to_text(s->sell_price) + "幻币/个";
}

Gbk buy_seed(Play& p) {
  const NameCount nc = name_and_count(
      p, p.cmd.argument, "格式错误哦！\\n购买种子+种子名\\n或购买种子+种子名*购买数量");
  const SeedRule* s = p.rules.seed(nc.name);
  if (!s) p.refuse("种子商城里没有【" + shown(nc.name) + "】哦！");
  const int64_t cost = s->price * nc.count;
  p.debit(
      p.me, cost, "购买种子",
      "购买失败！需要" + to_text(cost) + "幻币\\n当前幻币：" + to_text(p.account(p.me, "wallet")));
  p.give(p.me, kSeed, s->name, nc.count, "购买种子");
  return "购买成功！花费" + to_text(cost) + "幻币购买了" + to_text(nc.count) + "颗" + s->name +
         "种子";
}

// "plot*seed", as the plug-in forwards it.
Gbk plant(Play& p) {
  const std::vector<Gbk> f = split(p.cmd.argument, "*");
  const auto plot = f.size() == 2 ? amount_of(f[0]) : std::nullopt;
  if (!plot) p.refuse("请输入正确格式\\n种植+序号*种子名\\n例：种植1*南瓜");
  if (*plot > plot_count(p)) p.refuse("土地序号不正确！你共有" + to_text(plot_count(p)) + "块土地");
  if (auto c = crop_at(p, *plot)) p.refuse(to_text(*plot) + "号土地已经种着" + c->seed + "了");
  const SeedRule* s = p.rules.seed(f[1]);
  if (!s) p.refuse("没有【" + shown(f[1]) + "】这种种子");
  p.take(p.me, kSeed, s->name, 1, "种植",
         "你的种子背包里没有" + s->name + "种子，请先【购买种子】");
  p.run(
      "INSERT INTO plots (member, plot, seed, planted, fertilized, debugged) VALUES (?, ?, ?, ?, "
      "0, 0)",
      {p.me, *plot, s->name, p.now});
  return "在" + to_text(*plot) + "号土地种下了" + s->name + "，" +
         duration_text(s->grow_minutes * 60) + "后成熟";
}

Gbk fertilize(Play& p) {
  const int64_t plot = plot_of(p);
  const Crop c = planted(p, plot);
  if (ripe(p, c)) p.refuse(c.seed + "已经成熟了，快去摘取吧");
  if (c.fertilized) p.refuse(to_text(plot) + "号土地已经施过肥了");
  p.debit(p.me, p.rules.fertilize_price, "施肥",
          "施肥需要" + to_text(p.rules.fertilize_price) + "幻币，你的幻币不足");
  p.run("UPDATE plots SET fertilized = 1 WHERE member = ? AND plot = ?", {p.me, plot});
  return "施肥成功！" + to_text(plot) + "号土地：" +
         state_of(p, {c.plot, c.seed, c.planted, true, c.debugged});
}

Gbk debug(Play& p) {
  const int64_t plot = plot_of(p);
  const Crop c = planted(p, plot);
  if (!bugs(p, c)) p.refuse(to_text(plot) + "号土地没有虫子");
  p.run("UPDATE plots SET debugged = 1 WHERE member = ? AND plot = ?", {p.me, plot});
  return "除虫成功！" + to_text(plot) + "号土地的" + c.seed + "又能茁壮成长了";
}

Gbk clear(Play& p) {
  const int64_t plot = plot_of(p);
  const Crop c = planted(p, plot);
  p.run("DELETE FROM plots WHERE member = ? AND plot = ?", {p.me, plot});
  return "已铲除" + to_text(plot) + "号土地的" + c.seed;
}

Gbk pick(Play& p) {
  const int64_t plot = plot_of(p);
  const Crop c = planted(p, plot);
  if (!ripe(p, c)) p.refuse(to_text(plot) + "号土地：" + state_of(p, c));
  const SeedRule* s = p.rules.seed(c.seed);
  int64_t n = s ? s->yield : 0;
  if (c.fertilized) n = n * (100 + p.rules.fertilize_yield_percent) / 100;
  const bool eaten = bugs(p, c);
  if (eaten) n = n * (100 - p.rules.bug_loss_percent) / 100;
  p.run("DELETE FROM plots WHERE member = ? AND plot = ?", {p.me, plot});
  p.give(p.me, kCrop, c.seed, n, "摘取");
  return "摘取成功！收获" + to_text(n) + "个" + c.seed + (eaten ? "（虫子吃掉了一部分）" : "") +
         "\\n已放入【农场仓库】";
}

Gbk bag_of(Play& p, const char* kind, const char* title, const char* empty) {
  const auto rows = p.rows("SELECT name, n FROM bags WHERE member = ? AND kind = ? ORDER BY name",
                           {p.me, Gbk(kind)});
  if (rows.empty()) return empty;
  Gbk out = title;
  for (const auto& r : rows) out += "\\n" + text_of(r[0]) + " x" + to_text(int_of(r[1]));
  return out;
}
Gbk seed_bag(Play& p) {
  return bag_of(p, kSeed, "【种子背包】", "种子背包空空如也，发送【种子商城】看看吧");
}
Gbk store(Play& p) {
  return bag_of(p, kCrop, "【农场仓库】",
                "农场仓库空空如也\\n种植成熟后【摘取】的农作物会放在这里");
}

Gbk farm(Play& p) {
  Gbk out = "【我的农场】共" + to_text(plot_count(p)) + "块土地";
  for (int64_t i = 1; i <= plot_count(p); ++i) {
    auto c = crop_at(p, i);
    out += "\\n" + to_text(i) + "号：" + (c ? state_of(p, *c) : Gbk("空地"));
  }
  return out;
}

Gbk extend(Play& p) {
  const int64_t extra = p.account(p.me, "extra_plots");
  if (p.rules.start_plots + extra >= p.rules.max_plots)
    p.refuse("你的土地已经达到上限" + to_text(p.rules.max_plots) + "块");
  const int64_t cost = p.rules.plot_price * (extra + 1);
  p.debit(p.me, cost, "扩建土地", "扩建土地需要" + to_text(cost) + "幻币，你的幻币不足");
  p.set_account(p.me, "extra_plots", extra + 1);
  return "扩建成功！花费" + to_text(cost) + "幻币，现在共有" +
         to_text(p.rules.start_plots + extra + 1) + "块土地";
}

// "crop*count", as the plug-in forwards it.
Gbk sell(Play& p) {
  const std::vector<Gbk> f = split(p.cmd.argument, "*");
  const auto n = f.size() == 2 ? amount_of(f[1]) : std::nullopt;
  if (!n) p.refuse("出售格式错误！请输入正确格式：\\n出售+农作物名*出售数量");
  if (*n > kMaxCount) p.refuse(kCountRefusal);
  const SeedRule* s = p.rules.seed(f[0]);
  if (!s) p.refuse("【" + shown(f[0]) + "】不是可以出售的农作物");
  p.take(p.me, kCrop, s->name, *n, "出售", "农场仓库里的" + s->name + "不足" + to_text(*n) + "个");
  const int64_t coins = s->sell_price * *n;
  p.credit(p.me, coins, "出售");
  return "出售成功！卖出" + to_text(*n) + "个" + s->name + "，获得" + to_text(coins) +
         "幻币\\n当前幻币：" + to_text(p.account(p.me, "wallet"));
}

const PlayRule kRules[] = {
    {"种子商城", seed_shop}, {"种子详情", seed_detail},
    {"购买种子", buy_seed},  {"种植", plant},
    {"施肥", fertilize},     {"除虫", debug},
    {"铲除", clear},         {"摘取", pick},
    {"种子背包", seed_bag},  {"我的农场", farm},
    {"农场仓库", store},     {"扩建土地", extend},
    {"出售", sell},
};

}  // namespace

std::span<const PlayRule> farm_rules() { return kRules; }

}  // namespace hs::service
