// The game's commands over SQLite in a temporary file, with the clock set by the test
// and the random source queued (empty: every roll is its lowest value).
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "fakes.h"
#include "game_test_support.h"
#include "sqlite_database.h"

namespace hs::service {
namespace {

bool has(const Gbk& text, const Gbk& part) { return text.find(part) != Gbk::npos; }

struct Play : ::testing::Test {
  hs::test::TempRunDir dir;
  std::string path = (dir.path() / "game.db").string();
  test::SetClock clock;
  hs::test::FakeRandom random;
  std::vector<Gbk> broadcasts;
  std::shared_ptr<GameRules> book = std::make_shared<GameRules>(*test::shipped_rules());
  std::unique_ptr<Game> game;

  void SetUp() override {
    clock.t = test::noon_of("2024-05-01");
    reopen();
  }
  void reopen() {
    game.reset();
    game = test::open_game(path, book, clock, random,
                           [this](const Gbk& b) { broadcasts.push_back(b); });
  }
  Gbk say(const Gbk& member, const Gbk& name, const Gbk& argument = "",
          const Gbk& group = "20002") {
    const Gbk a = game->answer({name, member, group, argument}).value_or("<none>");
    EXPECT_EQ(a.rfind("[@" + member + "]", 0), 0u) << a;
    return a.substr(member.size() + 3);
  }
  // Coins from the privileged top-up.
  void give(const Gbk& member, int64_t coins) {
    EXPECT_TRUE(has(say("111", "充值幻币", member + "*" + std::to_string(coins)), "充值成功"))
        << member;
  }
  int64_t wallet(const Gbk& member) { return game->balance(member).wallet; }
  void hours(int64_t h) { clock.t += h * 3600; }
  void expect_books_balanced() {
    auto b = game->books();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->coin_ledger, b->coins);
    EXPECT_EQ(b->item_ledger, b->items);
    EXPECT_EQ(b->pet_ledger, b->pets);
  }
  void TearDown() override { expect_books_balanced(); }
};

TEST_F(Play, SignInStreakBonusAndMembership) {
  for (int day = 1; day <= 6; ++day) {
    // The streak is shown from its second day, with the days left to the bonus.
    const Gbk streak = day == 1 ? Gbk()
                                : "\\n已连续签到" + std::to_string(day) + "天，再签" +
                                      std::to_string(7 - day) + "天有额外奖励";
    EXPECT_EQ(say("10001", "签到"),
              "签到成功！获得100幻币" + streak + "\\n当前幻币：" + std::to_string(day * 100));
    hours(24);
  }
  EXPECT_EQ(say("10001", "签到"),
            "签到成功！获得100幻币\\n已连续签到7天，额外奖励500幻币\\n当前幻币：1200");
  EXPECT_TRUE(has(say("10001", "会员查询"), "你还不是会员"));
  EXPECT_TRUE(
      has(say("10001", "充值会员"), "充值会员成功！花费1000幻币\\n会员有效期至2024年6月5日"));
  EXPECT_EQ(wallet("10001"), 200);
  EXPECT_TRUE(has(say("10001", "会员查询"), "剩余30天"));
  hours(48);  // the streak is broken
  EXPECT_EQ(say("10001", "签到"), "签到成功！获得100幻币\\n会员加成：50幻币\\n当前幻币：350");
  EXPECT_EQ(say("10001", "会员排行"), "会员排行 第1页\\n1. 10001：剩余28天");
  EXPECT_EQ(say("10001", "签到排行"), "签到排行 第1页\\n1. 10001：累计签到8天");
  EXPECT_TRUE(has(say("10002", "充值会员"), "充值会员失败！需要1000幻币"));
}

TEST_F(Play, LootHasADailyLimit) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(has(say("10001", "夺宝"), "获得10幻币")) << i;
  EXPECT_EQ(say("10001", "夺宝"), "今天的夺宝次数已经用完了，明天再来吧！\\n每日夺宝次数：3");
  EXPECT_EQ(wallet("10001"), 30);
  hours(24);
  random.ints = {190};  // 10 + 190: the highest amount
  EXPECT_TRUE(has(say("10001", "夺宝"), "获得200幻币！\\n今日剩余夺宝次数：2"));
}

TEST_F(Play, BankPaysInterestForWholeDays) {
  give("10001", 10000);
  say("10001", "银行存款", "10000");
  hours(11);  // 23:00 of the same day in the game's time zone
  EXPECT_EQ(say("10001", "查询"), "幻币：0\\n银行存款：10000");
  hours(3 * 24);
  EXPECT_EQ(say("10001", "查询"), "幻币：0\\n银行存款：10030");
  EXPECT_EQ(say("10001", "银行取款", "10030"),
            "取款成功！取出10030幻币\\n当前幻币：10030\\n银行存款：0");
}

// 10^12 deposited ten seconds before midnight and taken out ten seconds after earns
// nothing; a refused withdrawal shows the deposit as it stays.
TEST_F(Play, InterestNeedsAWholeDayHeld) {
  give("10001", 1'000'000'000'000);
  clock.t = test::noon_of("2024-05-01") + 12 * 3600 - 10;  // 23:59:50 in the game's zone
  say("10001", "银行存款", "1000000000000");
  clock.t += 20;
  EXPECT_EQ(say("10001", "查询"), "幻币：0\\n银行存款：1000000000000");
  clock.t += 86400 - 20;  // a whole day held: the refusal keeps no interest and shows none
  EXPECT_EQ(say("10001", "银行存款", "5"),
            "存款失败！幻币不足\\n当前幻币：0\\n银行存款：1000000000000");
  EXPECT_EQ(say("10001", "银行取款", "1000000000000"),
            "取款成功！取出1000000000000幻币\\n当前幻币：1000000000000\\n银行存款：1000000000");
}

// Seeded deposits, withdrawals and queries of three members with the clock moved by
// seconds to days: every deposit shown equals a model that pays 1‰ for each whole day
// held since the deposit last earned or grew, and refusals show it unchanged.
TEST_F(Play, InterestPropertyWithTheClockMoved) {
  struct Account {
    int64_t bank = 0, since = 0;
  };
  std::map<Gbk, Account> model;
  test::SeededRandom r(7);
  const Gbk members[] = {"10001", "10002", "10003"};
  for (const auto& m : members) give(m, 1'000'000);
  const auto earn = [&](Account& a) {
    if (a.bank == 0 || clock.t < a.since) {
      a.since = clock.t;
      return;
    }
    const int64_t days = (clock.t - a.since) / 86400;
    a.bank += a.bank * days / 1000;
    a.since += days * 86400;
  };
  for (int step = 0; step < 400; ++step) {
    const int64_t moves[] = {1, 59, 3600, 86399, 86400, 86401, 3 * 86400 + 7};
    clock.t += moves[r.below(std::size(moves))];
    const Gbk& m = members[r.below(3)];
    Account& a = model[m];
    const int64_t amount = 1 + r.below(r.below(2) ? 1000 : 500000);
    const int what = static_cast<int>(r.below(3));
    const Gbk name = what == 0 ? "银行存款" : what == 1 ? "银行取款" : "查询";
    const Gbk answer = say(m, name, what == 2 ? Gbk() : std::to_string(amount));
    const Account before = a;
    earn(a);
    if (what < 2 && has(answer, "失败")) {
      a = before;  // rolled back
    } else if (what == 0) {
      a.bank += amount;
      a.since = clock.t;
    } else if (what == 1) {
      a.bank -= amount;
    }
    EXPECT_TRUE(has(answer, "银行存款：" + std::to_string(a.bank))) << step << " " << answer;
    EXPECT_EQ(game->balance(m).bank, a.bank) << step;
  }
}

// One member's message forwarded by two robots of the group is played once, answered
// through the first; the member repeating it on one robot plays each time; the same
// text in another group, after the rules' time, or of unknown origin plays again.
TEST_F(Play, OneMessageForwardedByTwoRobotsPlaysOnce) {
  give("10001", 1000);
  say("10002", "查询");
  struct Case {
    const char* robot;
    Gbk group;
    int64_t seconds_later;
    bool answered;
    int64_t received;  // 10002's wallet afterwards
  };
  const Case kCases[] = {
      {"A", "20002", 0, true, 100},  {"B", "20002", 1, false, 100}, {"A", "20002", 1, true, 200},
      {"B", "20002", 5, false, 200}, {"B", "20002", 6, true, 300},  {"A", "20002", 0, false, 300},
      {"A", "20003", 0, true, 400},  {"", "20002", 0, true, 500},   {"C", "20003", 10, true, 600},
  };
  for (const auto& c : kCases) {
    clock.t += c.seconds_later;
    const auto a = game->answer({"转账", "10001", c.group, "10002*100", c.robot});
    EXPECT_EQ(a.has_value(), c.answered) << c.robot << " " << c.group;
    if (a) {
      EXPECT_TRUE(has(*a, "转账成功")) << *a;
    }
    EXPECT_EQ(wallet("10002"), c.received) << c.robot << " " << c.group;
  }
  // Another command of the member is not the same message.
  EXPECT_TRUE(game->answer({"查询", "10001", "20003", "", "A"}));
}

// A member's rows of recent commands: one a text; a row older than the rules' time no
// longer counts as a message seen (the text plays and takes it over), and every such row
// is gone at the next sweep (Game::kRecentSweepSeconds apart: before a command outside
// a round, or at a round's tidy()), so the table holds about that long's commands.
TEST_F(Play, RecentCommandsKeepOnlyTheRulesTime) {
  std::string error;
  auto look = open_sqlite_database(path, &error);
  ASSERT_TRUE(look) << error;
  const auto rows = [&] {
    std::vector<SqlRow> out;
    EXPECT_EQ(look->exec("SELECT text, robot FROM recent_commands WHERE member = '10001' "
                         "ORDER BY text",
                         {}, &out),
              SqlStatus::Ok);
    std::vector<Gbk> texts;
    for (const auto& r : out)
      texts.push_back(std::get<std::string>(r[0]) + std::get<std::string>(r[1]));
    return texts;
  };
  constexpr int64_t kSweep = Game::kRecentSweepSeconds;
  struct Case {  // texts in byte order (GBK), each with its robot
    int64_t seconds_later;
    const char* robot;
    const char* command;
    bool answered;
    std::vector<Gbk> texts;  // the member's rows afterwards
  };
  const Case kCases[] = {
      {0, "A", "查询", true, {"查询|A"}},
      {1, "A", "我的背包", true, {"查询|A", "我的背包|A"}},
      {7, "A", "签到", true, {"查询|A", "签到|A", "我的背包|A"}},  // stale until the sweep
      {0, "B", "签到", false, {"查询|A", "签到|A", "我的背包|A"}},
      {0, "B", "查询", true, {"查询|B", "签到|A", "我的背包|A"}},  // a stale row: played
      {kSweep - 9, "A", "查询", true, {"查询|A", "签到|A", "我的背包|A"}},
      {1, "B", "我的背包", true, {"查询|A", "我的背包|B"}},  // swept: the rules' time's rows
      {0, "A", "我的背包", false, {"查询|A", "我的背包|B"}},
  };
  for (const auto& c : kCases) {
    clock.t += c.seconds_later;
    EXPECT_EQ(game->answer({c.command, "10001", "20002", "", c.robot}).has_value(), c.answered)
        << c.robot << " " << c.command;
    EXPECT_EQ(rows(), c.texts) << c.robot << " " << c.command;
  }
  // In rounds the sweep comes with tidy(), after the round's answers went out.
  clock.t += kSweep;
  game->begin_round();
  EXPECT_TRUE(game->answer({"查询", "10001", "20002", "", "A"}));
  EXPECT_TRUE(game->end_round());
  EXPECT_EQ(rows(), (std::vector<Gbk>{"查询|A", "我的背包|B"}));
  game->tidy();
  EXPECT_EQ(rows(), (std::vector<Gbk>{"查询|A"}));
}

// The balance target: an hour of one fight message every 2 s with the best weapon earns
// less than a day of normal play (sign-in, the day's loot, a fight an hour unarmed).
TEST_F(Play, FloodingEarnsLessThanADayOfPlay) {
  give("10001", 5000);
  say("10001", "购买武器", "屠龙刀");
  say("10001", "使用武器", "屠龙刀");
  const int64_t start = wallet("10001");
  say("10001", "开始探险");
  int tired = 0;
  for (int i = 0; i < 1800; ++i) {
    clock.t += 2;
    tired += has(say("10001", i % 2 ? "继续探险" : "攻击"), "体力不足！");
  }
  const int64_t flood = wallet("10001") - start;

  const int64_t before = wallet("10002");
  say("10002", "签到");
  for (int i = 0; i < 3; ++i) say("10002", "夺宝");
  say("10002", "开始探险");
  for (int fight = 0; fight < 16; ++fight) {
    if (fight > 0) say("10002", "继续探险");
    while (has(say("10002", "攻击"), "它还剩")) {
    }
    hours(1);
  }
  const int64_t day = wallet("10002") - before;
  EXPECT_GT(tired, 0);
  EXPECT_LE(flood, book->daily_reward_cap);
  EXPECT_LT(flood, day);
  RecordProperty("flood_hour", static_cast<int>(flood));
  RecordProperty("day_of_play", static_cast<int>(day));
}

TEST_F(Play, StaminaComesBackWithTime) {
  book->stamina_max = 2;
  book->stamina_regen_seconds = 600;
  say("10001", "开始探险");  // a point
  say("10001", "逃跑");
  say("10001", "继续探险");  // the last
  say("10001", "逃跑");
  clock.t += 60;
  EXPECT_EQ(say("10001", "继续探险"), "体力不足！体力：0/2\\n9分后恢复1点体力");
  clock.t += 540;
  EXPECT_TRUE(has(say("10001", "继续探险"), "遭遇了"));
}

// Marriage: the proposal costs the 钻戒 once accepted, the wedding is broadcast, a
// divorce is paid; red packets share their coins and give back what nobody took;
// experience makes the level.
TEST_F(Play, MarriageRedPacketsAndLevels) {
  give("10001", 10000);
  say("10002", "查询");
  EXPECT_EQ(say("10001", "求婚", "10002"), "求婚需要一个【钻戒】，发送【购买物品钻戒】购买");
  say("10001", "购买物品", "钻戒");
  EXPECT_EQ(say("10001", "求婚", "99999"), "对方还没有开始游戏");
  EXPECT_EQ(say("10001", "求婚", "010001"), "不可以向自己求婚哦！");
  EXPECT_EQ(say("10001", "求婚", "10002"),
            "你向10002求婚了！\\n对方在10分内发送【同意求婚】即可结为夫妻");
  EXPECT_EQ(say("10003", "同意求婚"), "没有人向你求婚，或求婚已经过期了");
  EXPECT_EQ(say("10002", "同意求婚"), "你答应了10001的求婚，你们结为夫妻了！\\n魅力+520");
  EXPECT_EQ(broadcasts.back(),
            "结婚公告|恭喜10001和10002喜结连理！10001献上了【钻戒】，祝百年好合！");
  EXPECT_FALSE(has(say("10001", "我的背包"), "钻戒"));
  EXPECT_EQ(say("10002", "求婚", "10001"), "你已经结婚了，不能再求婚");
  EXPECT_TRUE(has(say("10002", "我的等级"), "伴侣：10001"));
  EXPECT_EQ(say("10002", "离婚"), "离婚需要1000幻币，你的幻币不足");
  EXPECT_EQ(say("10001", "离婚"), "你和10002离婚了，花费1000幻币");
  EXPECT_EQ(say("10002", "离婚"), "你还没有结婚哦");

  const int64_t before = wallet("10001");
  EXPECT_EQ(say("10001", "发红包", "10*11"), "每个红包至少1幻币");
  EXPECT_EQ(say("10001", "发红包", "10*101"), "红包个数不正确！请输入1到100之间的个数");
  EXPECT_EQ(say("10001", "发红包", "100*3"),
            "红包已发出！100幻币分成3个\\n群友发送【抢红包】来抢吧，1天后未抢完的退回");
  EXPECT_EQ(wallet("10001"), before - 100);
  EXPECT_EQ(say("10002", "抢红包", "", "20003"), "没有可以抢的红包了");        // another group
  EXPECT_TRUE(has(say("10002", "抢红包"), "你抢到了10001的红包，获得1幻币"));  // the lowest roll
  EXPECT_EQ(say("10002", "抢红包"), "没有可以抢的红包了");                     // one share each
  EXPECT_TRUE(has(say("10003", "抢红包"), "获得1幻币"));
  expect_books_balanced();
  hours(25);  // the last share goes back
  say("10001", "查询");
  EXPECT_EQ(say("10004", "抢红包"), "没有可以抢的红包了");
  EXPECT_EQ(wallet("10001"), before - 2);

  for (int day = 0; day < 10; ++day, hours(24)) say("10005", "签到");
  EXPECT_EQ(say("10005", "我的等级"), "等级：2【初出茅庐】\\n经验：100/300\\n连续签到：10天");
}

TEST_F(Play, ShopGiftsRaiseCharm) {
  give("10001", 100);
  say("10002", "查询");  // 10002 has played and is seen in the group
  EXPECT_TRUE(has(say("10001", "物品商城"), "玫瑰：20幻币（魅力+1）"));
  EXPECT_TRUE(has(say("10001", "物品详情", "钻戒"), "价格：5200幻币"));
  EXPECT_EQ(say("10001", "购买物品", "玫瑰*3"), "购买成功！花费60幻币购买了3个玫瑰\\n当前幻币：40");
  EXPECT_EQ(say("10001", "购买物品", "玫瑰*3"), "购买失败！需要60幻币\\n当前幻币：40");
  EXPECT_EQ(say("10001", "购买物品", "金条*1"), "商城里没有【金条】这件物品哦！");
  EXPECT_EQ(say("10001", "赠送", "10002*玫瑰*2"),
            "赠送成功！你将2个玫瑰送给了10002\\n对方魅力+2，当前魅力：2");
  EXPECT_EQ(say("10001", "赠送", "10002*玫瑰*2"), "赠送失败！你的背包里没有足够的玫瑰");
  EXPECT_TRUE(has(say("10001", "我的背包"), "物品：\\n玫瑰 x1"));
  EXPECT_EQ(say("10001", "魅力排行"), "魅力排行 第1页\\n1. 10002：魅力2");
}

TEST_F(Play, WeaponsAndAnAdventure) {
  give("10001", 1000);
  EXPECT_EQ(say("10001", "攻击"), "你现在没有对手！发送【开始探险】或【进入副本】寻找怪物");
  EXPECT_TRUE(has(say("10001", "购买武器", "铁剑"), "购买成功！获得武器【铁剑】攻击+20"));
  EXPECT_EQ(say("10001", "购买武器", "铁剑"), "你已经拥有铁剑了，不用重复购买");
  EXPECT_EQ(say("10001", "使用武器", "屠龙刀"), "你没有武器【屠龙刀】，发送【我的武器】查看");
  EXPECT_EQ(say("10001", "使用武器", "铁剑"), "装备成功！当前武器：铁剑（攻击+20）");
  EXPECT_TRUE(has(say("10001", "开始探险"), "遭遇了【史莱姆】！\\n怪物血量：30"));
  EXPECT_EQ(say("10001", "开始探险"), "你已经在探险中了！发送【继续探险】寻找怪物");
  // Attack (10 + 20) * 80% = 24: two blows; the slime hits back 2.
  EXPECT_EQ(say("10001", "攻击"),
            "你对【史莱姆】造成24点伤害，它还剩6点血量\\n【史莱姆】反击，你受到2点伤害\\n你的血量："
            "98/100");
  EXPECT_TRUE(has(say("10001", "攻击"), "【史莱姆】倒下了！\\n获得15幻币"));
  EXPECT_EQ(say("10001", "逃跑"), "你现在没有在战斗，不需要逃跑");
  random.ints = {1};
  EXPECT_TRUE(has(say("10001", "继续探险"), "遭遇了【野狼】"));
  EXPECT_EQ(say("10001", "退出探险"), "你正在与【野狼】战斗，请先【逃跑】");
  EXPECT_EQ(say("10001", "逃跑"), "你转身就跑，成功摆脱了【野狼】");
  EXPECT_EQ(say("10001", "退出探险"), "你结束了探险，平安回到了城镇");
  EXPECT_EQ(say("10001", "恢复血量"), "花费20幻币，血量已恢复：100/100");
  EXPECT_EQ(say("10001", "恢复血量"), "你的血量已满，不需要恢复");
  EXPECT_TRUE(has(say("10001", "我的武器"), "当前装备：铁剑"));
  EXPECT_EQ(wallet("10001"), 1000 - 500 + 15 - 20);
}

TEST_F(Play, DungeonAndDefeat) {
  give("10001", 100);
  EXPECT_EQ(say("10001", "寻找怪物"), "你不在副本中，发送【进入副本】进入");
  EXPECT_TRUE(has(say("10001", "进入副本"), "花费50幻币进入了副本"));
  EXPECT_EQ(say("10001", "开始探险"), "你正在副本中，请先【退出副本】");
  EXPECT_TRUE(has(say("10001", "寻找怪物"), "遭遇了【骷髅兵】"));
  // The skeleton (150 hp, hits 7..15) wins against 8 a blow: the member is beaten.
  Gbk last;
  for (int i = 0; i < 30 && !has(last, "你被击败了"); ++i) last = say("10001", "攻击");
  EXPECT_TRUE(has(last, "你被击败了")) << last;
  EXPECT_EQ(say("10001", "退出副本"), "你不在副本中");
  EXPECT_EQ(say("10001", "开始探险"), "你的血量为0，无法战斗！请先发送【恢复血量】");
  EXPECT_EQ(say("10001", "恢复血量"), "花费20幻币，血量已恢复：100/100");
}

TEST_F(Play, HealHasACoolDown) {
  give("10001", 100);
  say("10001", "开始探险");
  say("10001", "攻击");
  say("10001", "恢复血量");
  say("10001", "攻击");
  say("10001", "继续探险");
  say("10001", "攻击");
  EXPECT_EQ(say("10001", "恢复血量"), "恢复血量冷却中，还需1分");
  clock.t += 60;
  EXPECT_TRUE(has(say("10001", "恢复血量"), "血量已恢复"));
}

TEST_F(Play, WorldBossComesFallsAndSharesItsReward) {
  book->bosses[0].hp = 30;  // 8 a blow at the lowest roll
  reopen();
  EXPECT_EQ(say("10001", "攻击魔尊"), "你对【魔尊】造成8点伤害\\n魔尊剩余血量：22");
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0],
            "魔尊|【世界BOSS】魔尊降临了！血量30\\n各位勇士快发送【攻击魔尊】讨伐它！");
  EXPECT_EQ(say("10001", "攻击魔尊"), "你刚刚攻击过魔尊，还需30秒才能再次攻击");
  say("10002", "攻击魔尊");
  say("10003", "攻击魔尊");
  clock.t += 30;
  EXPECT_EQ(say("10001", "攻击魔尊"),
            "你对【魔尊】造成6点伤害，给了魔尊最后一击！\\n获得奖励4668幻币");
  ASSERT_EQ(broadcasts.size(), 2u);
  EXPECT_EQ(broadcasts[1],
            "魔尊|【世界BOSS】魔尊被击败了！最后一击：10001\\n伤害排行：\\n1. 10001：14点伤害\\n2. "
            "10002：8点伤害\\n3. "
            "10003：8点伤害");
  EXPECT_EQ(wallet("10001") + wallet("10002") + wallet("10003"), 10000);
  EXPECT_EQ(wallet("10002"), 2666);
  EXPECT_EQ(say("10002", "攻击魔尊"), "【魔尊】已被击败，还需1小时才会再次降临");
  hours(1);
  say("10002", "攻击魔尊");
  EXPECT_EQ(broadcasts.size(), 3u);
}

TEST_F(Play, ClanFromFoundingToDissolution) {
  give("10001", 6000);
  EXPECT_EQ(say("10002", "创建家族", "天下"), "创建家族需要5000幻币，你的幻币不足");
  EXPECT_TRUE(has(say("10001", "创建家族", "天下"), "家族【天下】创建成功"));
  EXPECT_EQ(say("10002", "家族信息"), "你还没有加入家族哦！\\n创建家族+家族名 或 加入家族+家族名");
  EXPECT_EQ(say("10002", "加入家族", "天上"), "没有找到家族【天上】");
  for (const Gbk m : {"10002", "10003", "10004"})
    EXPECT_EQ(say(m, "加入家族", "天下"), "加入家族【天下】成功！欢迎新成员");
  EXPECT_EQ(say("10001", "捐献幻币", "1000"),
            "感谢你为家族【天下】捐献1000幻币！\\n家族资金：1000");
  EXPECT_EQ(say("10002", "发放福利", "100"), "只有族长和管理才可以这样做哦！");
  EXPECT_EQ(say("10001", "添加管理", "10002"), "已将10002设为家族管理");
  // The welfare is bounded by the funds (1%): a leader cannot hand them all out.
  EXPECT_EQ(say("10002", "发放福利", "1000"),
            "福利设定失败！每日福利最多为家族资金的1%\\n当前最多10幻币");
  EXPECT_EQ(say("10002", "发放福利", "10"),
            "福利设定成功！家族成员每天可【领取福利】10幻币\\n家族资金：1000");
  EXPECT_EQ(say("10003", "领取福利"),
            "今天的家族福利已经领过了，明天再来吧");  // not on the day of joining
  hours(24);
  EXPECT_TRUE(has(say("10003", "领取福利"), "领取家族福利10幻币成功"));
  EXPECT_EQ(say("10003", "领取福利"), "今天的家族福利已经领过了，明天再来吧");
  say("10001", "查询");
  EXPECT_EQ(say("10002", "更改宣言", "同舟共济"), "家族宣言已更改为：同舟共济");
  EXPECT_EQ(say("10002", "家族升级"), "只有族长才可以这样做哦！");
  EXPECT_EQ(say("10001", "家族升级"), "升级需要家族资金10000幻币，当前只有990");
  EXPECT_EQ(say("10001", "管理列表"), "【管理列表】天下\\n10001（族长）\\n10002（管理）");
  EXPECT_TRUE(has(say("10003", "查看家族", "天下"),
                  "成员：4/10\\n家族资金：990幻币\\n每日福利：10幻币\\n宣言：同舟共济"));
  EXPECT_EQ(say("10003", "家族排行"), "家族排行 第1页\\n1. 天下：1级 资金990");
  EXPECT_EQ(say("10002", "移除成员", "10001"), "你没有权限移除10001");
  EXPECT_EQ(say("10002", "移除成员", " 10004"), "已将10004移出家族【天下】");
  EXPECT_EQ(say("10002", "撤下管理", "10002"), "只有族长才可以这样做哦！");

  // 10003 is not seen for 8 days: found, listed and removed.
  hours(8 * 24);
  say("10002", "查询");
  EXPECT_EQ(
      say("10002", "死人检测", "7"),
      "7天死人检测完成\\n【死人列表】共1人\\n10003：8天未活跃\\n发送【一键移除】将他们移出家族");
  EXPECT_TRUE(has(say("10001", "查看死人"), "10003：8天未活跃"));
  EXPECT_EQ(say("10001", "一键移除"), "已将1名死人移出家族【天下】");
  EXPECT_EQ(say("10001", "成员列表"), "【成员列表】天下\\n10001（族长）\\n10002（管理）");

  // Confirmations: nothing without the question, nothing after its time.
  EXPECT_EQ(say("10001", "确认销毁"), "你没有待确认的销毁家族操作，请先发送【销毁家族】");
  EXPECT_EQ(say("10001", "退出家族"), "族长不能退出家族，请先【转让家族】或【销毁家族】");
  EXPECT_TRUE(has(say("10001", "转让家族", "10002"), "确定要将家族【天下】转让给10002吗？"));
  clock.t += 301;
  EXPECT_EQ(say("10001", "确认转让"), "你没有待确认的转让家族操作，请先发送【转让家族】");
  say("10001", "转让家族", "10002");
  EXPECT_EQ(say("10001", "确认转让"), "家族【天下】已转让给10002，新族长上任！");
  say("10001", "退出家族");
  EXPECT_EQ(say("10001", "取消退出"), "已取消退出家族");
  EXPECT_EQ(say("10001", "确认退出"), "你没有待确认的退出家族操作，请先发送【退出家族】");
  say("10001", "退出家族");
  EXPECT_EQ(say("10001", "确认退出"), "你已退出家族【天下】");

  // The funds 10001 gave go back to 10001, who left, not to the new leader.
  const int64_t before = wallet("10002"), giver = wallet("10001");
  say("10002", "销毁家族");
  EXPECT_EQ(say("10002", "取消销毁"), "已取消销毁家族");
  EXPECT_TRUE(has(say("10002", "销毁家族"), "家族资金990幻币将按捐献归还给捐献者"));
  EXPECT_EQ(say("10002", "确认销毁"),
            "家族【天下】已销毁，990幻币已按捐献归还给捐献者\\n你取回0幻币");
  EXPECT_EQ(wallet("10002"), before);
  EXPECT_EQ(wallet("10001"), giver + 990);
  EXPECT_EQ(say("10002", "家族排行"), "家族排行 第1页\\n暂无数据");
}

TEST_F(Play, CropsGrowOverTime) {
  give("10001", 100);
  EXPECT_EQ(say("10001", "种植", "1*南瓜"), "你的种子背包里没有南瓜种子，请先【购买种子】");
  EXPECT_EQ(say("10001", "购买种子", "南瓜*3"), "购买成功！花费30幻币购买了3颗南瓜种子");
  EXPECT_EQ(say("10001", "种子背包"), "【种子背包】\\n南瓜 x3");
  EXPECT_EQ(say("10001", "种植", "5*南瓜"), "土地序号不正确！你共有4块土地");
  EXPECT_EQ(say("10001", "种植", "1*南瓜"), "在1号土地种下了南瓜，1小时后成熟");
  EXPECT_EQ(say("10001", "种植", "1*南瓜"), "1号土地已经种着南瓜了");
  say("10001", "种植", "2*南瓜");
  EXPECT_EQ(say("10001", "摘取", "1"), "1号土地：南瓜（1小时后成熟）");
  EXPECT_EQ(say("10001", "施肥", "2"), "施肥成功！2号土地：南瓜（42分后成熟，已施肥）");
  EXPECT_EQ(say("10001", "除虫", "1"), "1号土地没有虫子");
  clock.t += 30 * 60;  // half time: bugs on both
  EXPECT_TRUE(has(say("10001", "我的农场"), "1号：南瓜（30分后成熟，有虫子！）"));
  EXPECT_EQ(say("10001", "除虫", "2"), "除虫成功！2号土地的南瓜又能茁壮成长了");
  clock.t += 12 * 60;
  // Fertilised: half as much again.
  EXPECT_EQ(say("10001", "摘取", "2"), "摘取成功！收获7个南瓜\\n已放入【农场仓库】");
  clock.t += 18 * 60;
  EXPECT_EQ(say("10001", "摘取", "1"),
            "摘取成功！收获2个南瓜（虫子吃掉了一部分）\\n已放入【农场仓库】");
  EXPECT_EQ(say("10001", "农场仓库"), "【农场仓库】\\n南瓜 x9");
  EXPECT_EQ(say("10001", "出售", "南瓜*10"), "农场仓库里的南瓜不足10个");
  EXPECT_EQ(say("10001", "出售", "南瓜*9"), "出售成功！卖出9个南瓜，获得45幻币\\n当前幻币：110");
  say("10001", "种植", "3*南瓜");
  EXPECT_EQ(say("10001", "铲除", "3"), "已铲除3号土地的南瓜");
  EXPECT_EQ(say("10001", "铲除", "3"), "3号土地还是空地哦");
  EXPECT_EQ(say("10001", "扩建土地"), "扩建土地需要2000幻币，你的幻币不足");
  give("10001", 2000);
  EXPECT_TRUE(has(say("10001", "扩建土地"), "现在共有5块土地"));
  EXPECT_TRUE(has(say("10001", "种子详情", "西瓜"), "成熟时间：4小时"));
  EXPECT_TRUE(has(say("10001", "种子商城"), "白菜：5幻币，30分成熟"));
}

TEST_F(Play, PetsCatchFightIdleAndPk) {
  give("10001", 1000);
  give("10002", 1000);
  EXPECT_TRUE(has(say("10001", "宠物列表"), "小火龙：捕捉费300幻币，成功率60%"));
  random.ints = {99};  // a roll of 100: it escapes, the price is paid
  EXPECT_EQ(say("10001", "捕捉宠物", "小火龙"),
            "你花费300幻币扔出了捕捉球……可惜小火龙挣脱逃走了！");
  EXPECT_TRUE(has(say("10001", "捕捉宠物", "小火龙"), "捕捉成功！获得宠物【小火龙】"));
  EXPECT_EQ(say("10001", "捕捉宠物", "小火龙"), "你已经有小火龙了");
  say("10002", "捕捉宠物", "雪狐");
  EXPECT_EQ(say("10001", "宠物PK", "10002"), "你还没有出战的宠物，发送【出战宠物+宠物名】");
  EXPECT_EQ(say("10001", "出战宠物", "小火龙"), "【小火龙】出战！等级1，战力12");
  EXPECT_EQ(say("10001", "宠物PK", "10002"), "10002没有可以PK的出战宠物");
  say("10002", "出战宠物", "雪狐");
  // Equal rolls: the fox (16) beats the dragon (12); the stake of 20 moves.
  EXPECT_EQ(say("10001", "宠物PK", "10002"),
            "你的【小火龙】与10002的【雪狐】展开激战……\\n你输了，失去20幻币");
  EXPECT_EQ(say("10001", "宠物PK", "10002"), "宠物还在休息，1分后才能再次PK");
  EXPECT_EQ(say("10001", "PK战绩"), "【PK战绩】\\n胜：0\\n负：1\\n胜率：0%");
  EXPECT_EQ(wallet("10002"), 1000 - 500 + 20);
  EXPECT_EQ(say("10001", "宠物挂机"),
            "【小火龙】开始挂机，每小时可获得10幻币（最多24小时）\\n发送【退出挂机】领取收益");
  EXPECT_EQ(say("10001", "宠物放生", "小火龙"), "小火龙正在挂机，请先【退出挂机】");
  hours(30);
  EXPECT_EQ(say("10001", "退出挂机"), "挂机结束！共挂机1天6小时\\n获得240幻币，小火龙经验+240");
  EXPECT_TRUE(has(say("10001", "查看宠物", "小火龙"), "等级：3\\n经验：45/100\\n战力：36"));
  EXPECT_EQ(say("10001", "宠物背包"), "【宠物背包】1/3\\n小火龙 Lv3（出战）");
  EXPECT_EQ(say("10001", "宠物放生", "小火龙"), "你放生了小火龙，它依依不舍地离开了……");
  EXPECT_EQ(say("10001", "退出挂机"), "你的宠物没有在挂机");
  EXPECT_TRUE(has(say("10001", "宠物详情", "麒麟"), "成功率：15%"));
  EXPECT_EQ(say("10001", "扩建宠物槽"), "扩建宠物槽需要3000幻币，你的幻币不足");
}

TEST_F(Play, NoticeIsBroadcast) {
  EXPECT_EQ(say("111", "发布通知", "今晚|维护"), "通知发布成功！");
  EXPECT_EQ(broadcasts, std::vector<Gbk>{"通知|今晚｜维护"});
}

// Malformed, hostile or out-of-order commands: a fixed answer, nothing changed.
TEST_F(Play, BadInputChangesNothing) {
  give("10001", 500);
  const char kBytes[] = "\x00\xff\x81|*[@\\n'\";--";
  const Gbk bytes(kBytes, sizeof kBytes - 1);
  const Gbk huge(5000, '9');
  struct Case {
    Gbk name, argument;
  };
  const Case kCases[] = {
      {"转账", "10002*-5"},
      {"转账", "10002*" + huge},
      {"转账", bytes},
      {"银行存款", "99999999999999"},
      {"银行取款", "-1"},
      {"购买物品", "玫瑰*0"},
      {"购买物品", "玫瑰*-3"},
      {"购买物品", "玫瑰*999999999"},
      {"购买物品", bytes},
      {"赠送", "10002*玫瑰*1"},
      {"赠送", "10002*" + huge},
      {"购买武器", huge},
      {"使用武器", bytes},
      {"攻击", ""},
      {"逃跑", ""},
      {"继续探险", ""},
      {"退出副本", ""},
      {"确认销毁", ""},
      {"确认转让", ""},
      {"一键移除", ""},
      {"捐献幻币", "abc"},
      {"发放福利", "0"},
      {"种植", "0*南瓜"},
      {"种植", "1*" + bytes},
      {"施肥", "99999999999999999999"},
      {"摘取", "1"},
      {"出售", "南瓜*-1"},
      {"宠物PK", "10001"},
      {"捕捉宠物", huge},
      {"出战宠物", "小火龙"},
      {"死人检测", "5"},
      {"充值幻币", "10002*99999999999999"},
      {"幻币排行", huge},
      {"加入家族", bytes},
      {"创建家族", huge},
      {"更改宣言", "x"},
  };
  for (const auto& c : kCases) {
    const Gbk a = say("10001", c.name, c.argument);
    EXPECT_FALSE(a.empty()) << c.name;
    EXPECT_EQ(wallet("10001"), 500) << c.name << " " << a;
  }
  EXPECT_EQ(say("10001", "我的背包"),
            "【我的背包】\\n魅力：0\\n物品：\\n空空如也\\n武器：\\n空空如也");
}

// A database that asks for a retry, or fails, at a chosen statement.
class FlakyDatabase : public Database {
 public:
  explicit FlakyDatabase(std::unique_ptr<Database> real) : real_(std::move(real)) {}
  int retries = 0;       // the next exec calls answering Retry
  bool failing = false;  // every exec after the first write fails
  SqlStatus exec(std::string_view sql, std::span<const SqlValue> params,
                 std::vector<SqlRow>* rows) override {
    if (retries > 0 && sql.rfind("UPDATE players SET wallet = wallet +", 0) == 0)
      return --retries, SqlStatus::Retry;
    if (failing && sql.rfind("UPDATE players SET wallet = wallet +", 0) == 0)
      return SqlStatus::Failed;
    return real_->exec(sql, params, rows);
  }
  SqlStatus begin() override { return real_->begin(); }
  SqlStatus commit() override { return real_->commit(); }
  void rollback() override { real_->rollback(); }
  void tidy() override { real_->tidy(); }
  std::string error() const override { return real_->error(); }
  Dialect dialect() const override { return real_->dialect(); }

 private:
  std::unique_ptr<Database> real_;
};

TEST_F(Play, RetriedAndFailedTransactions) {
  give("10001", 100);
  say("10002", "查询");
  game.reset();
  std::string error;
  auto flaky = std::make_unique<FlakyDatabase>(open_sqlite_database(path, &error));
  FlakyDatabase* f = flaky.get();
  game = Game::open(std::move(flaky), book, clock, random, {}, &error);
  ASSERT_TRUE(game) << error;
  // The transfer's credit asks for a retry twice: the whole transfer runs again, once kept.
  f->retries = 2;
  EXPECT_EQ(say("10001", "转账", "10002*30"), "转账成功！已向10002转账30幻币\\n当前幻币：70");
  EXPECT_EQ(wallet("10002"), 30);
  // It fails half-way: the debit already made is undone.
  f->failing = true;
  EXPECT_EQ(say("10001", "转账", "10002*30"), "系统繁忙，请稍后再试");
  EXPECT_EQ(wallet("10001"), 70);
  EXPECT_EQ(wallet("10002"), 30);
  f->failing = false;
  EXPECT_TRUE(has(say("10001", "转账", "10002*30"), "转账成功"));
}

// A full database (SQLite's page limit): the answer says so, nothing is half kept, and
// the game plays on once there is room.
TEST_F(Play, FullDatabase) {
  give("10001", 100000);
  game.reset();
  std::string error;
  auto db = open_sqlite_database(path, &error);
  std::vector<SqlRow> rows;
  ASSERT_EQ(db->exec("PRAGMA page_count", {}, &rows), SqlStatus::Ok);
  const int64_t pages = std::get<int64_t>(rows[0][0]);
  ASSERT_EQ(db->exec("PRAGMA max_page_count = " + std::to_string(pages)), SqlStatus::Ok);
  game = Game::open(std::move(db), book, clock, random, {}, &error);
  ASSERT_TRUE(game) << error;
  Gbk last;
  int kept = 0;
  for (int i = 0; i < 2000 && !has(last, "系统繁忙"); ++i) {
    last = say(std::to_string(20000 + i), "签到");
    kept += has(last, "签到成功");
  }
  EXPECT_EQ(last, "系统繁忙，请稍后再试");
  expect_books_balanced();
  reopen();
  EXPECT_TRUE(has(say("30001", "签到"), "签到成功"));
  auto b = game->books();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->coins, 100000 + (kept + 1) * 100);
}

// Another process holds the write lock: the member is told to try later, nothing is
// kept, and the command plays once the lock is gone.
TEST_F(Play, LockedDatabase) {
  give("10001", 100);
  say("10002", "查询");
  game.reset();
  std::string error;
  game = Game::open(open_sqlite_database(path, &error, 20), book, clock, random, {}, &error);
  ASSERT_TRUE(game) << error;
  auto other = open_sqlite_database(path, &error, 20);
  ASSERT_EQ(other->begin(), SqlStatus::Ok);
  ASSERT_EQ(other->exec("UPDATE players SET charm = 1 WHERE member = '10001'"), SqlStatus::Ok);
  EXPECT_EQ(say("10001", "转账", "10002*30"), "系统繁忙，请稍后再试");
  other->rollback();
  EXPECT_EQ(wallet("10001"), 100);
  EXPECT_EQ(say("10001", "转账", "10002*30"), "转账成功！已向10002转账30幻币\\n当前幻币：70");
}

// One member's two commands at the same moment, through two robots' games: the coins
// pay for one purchase only, and exactly one is made.
TEST_F(Play, TwoCommandsOfOneMemberAtOnce) {
  for (int round = 0; round < 20; ++round) {
    const Gbk who = std::to_string(40000 + round);
    give(who, 20);
    hs::test::FakeRandom r1, r2;
    auto g1 = test::open_game(path, book, clock, r1);
    auto g2 = test::open_game(path, book, clock, r2);
    Gbk a1, a2;
    std::thread t1([&] { a1 = g1->answer({"购买物品", who, "20002", "玫瑰*1"}).value_or(""); });
    std::thread t2([&] { a2 = g2->answer({"购买物品", who, "20002", "玫瑰*1"}).value_or(""); });
    t1.join();
    t2.join();
    EXPECT_EQ(has(a1, "购买成功") + has(a2, "购买成功"), 1) << a1 << " / " << a2;
    EXPECT_TRUE(has(a1, "购买失败") || has(a2, "购买失败"));
    EXPECT_EQ(wallet(who), 0);
  }
}

}  // namespace
}  // namespace hs::service
