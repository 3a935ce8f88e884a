#include "commands/game_commands.h"

#include <gtest/gtest.h>

#include "commands/command_block.h"
#include "commands/game_args.h"
#include "connection/link.h"
#include "fakes.h"
#include "frame/config.h"

namespace hs {
namespace {

using test::Call;

class FakeLink : public Link {
 public:
  std::vector<Call> sent;
  void send_command(const Gbk& command, const Gbk& sender, const Gbk& group,
                    const Gbk& argument) override {
    sent.push_back({"send_command", {command, sender, group, argument}});
  }
};

constexpr Family kGameFamilies[] = {game_rows,      game_transfer_rows,
                                    game_sell_rows, game_privileged_rows,
                                    game_say_rows,  game_addition_rows};

struct GameFixture : ::testing::Test {
  test::TestContext t;
  FakeLink link;
  GameFixture() {
    t.ctx.link = &link;
    t.ctx.robot = "10000";
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    t.set(kConfigIni, "基本配置", "主人QQ", "111|222");
  }
  // Runs one group message from 12345 in group 777 through the game families.
  void say(const Gbk& message, const Gbk& actor = "12345", int type = 2) {
    Event ev;
    ev.robot = "99999";
    ev.type = type;
    ev.source = "777";
    ev.actor = actor;
    ev.message = message;
    run_families(t.ctx, ev, kGameFamilies);
  }
  std::vector<Call> answers() const { return t.host.of("Api_SendMsg"); }
};

// A forwarded command: (message, forwarded argument); the name is the keyword.
struct Forward {
  const char* message;
  const char* name;
  const char* argument;
};

const Forward kForwards[] = {
    {"签到", "签到", ""},
    {"攻击魔尊", "攻击魔尊", ""},
    {"物品详情 木 剑", "物品详情", " 木 剑"},
    {"加入家族 天下 ", "加入家族", "天下"},
    {"加入家族五个汉字啊", "加入家族", "五个汉字啊"},
    {"使用武器", "使用武器", ""},
    {"种子详情 南 瓜", "种子详情", "南瓜"},
    {"宠物详情\xA1\xA1小猫", "宠物详情", "小猫"},
    {"创建家族五个汉字啊", "创建家族", "五个汉字啊"},
    {"更改宣言", "更改宣言", ""},
    {"签到排行3", "签到排行", "3"},
    {"幻币排行", "幻币排行", "1"},
    {"幻币排行0", "幻币排行", "1"},
    {"幻币排行03", "幻币排行", "03"},
    {"银行存款0", "银行存款", "0"},
    {"银行取款 1 000", "银行取款", "1000"},
    {"施肥2", "施肥", "2"},
    {"发放福利100", "发放福利", "100"},
    {"宠物PK[@54321]", "宠物PK", "54321"},
    {"移除成员 54321", "移除成员", " 54321"},
    {"移除成员[@54321]", "移除成员", "54321"},
    {"转让家族[@1234567890]", "转让家族", "1234567890"},
    {"转账[@1234567890]*100", "转账", "1234567890*100"},
    {"转账 54321 * １００", "转账", "54321*100"},
    {"转账54321*99999999999999999999", "转账", "54321*99999999999999999999"},
    {"赠送54321*剑", "赠送", "54321*剑*1"},
    {"赠送54321*剑*3", "赠送", "54321*剑*3"},
    {"赠送54321*剑*", "赠送", "54321*剑*1"},
    {"购买物品 木剑", "购买物品", " 木剑*1"},
    {"购买物品木剑*5", "购买物品", "木剑*5"},
    {"购买物品木剑*", "购买物品", "木剑*"},
    {"购买种子 南 瓜", "购买种子", "南瓜*1"},
    {"种植1*南瓜", "种植", "1*南瓜"},
    {"出售南瓜*3个", "出售", "南瓜*3"},
    {"求婚[@54321]", "求婚", "54321"},
    {"求婚 54321", "求婚", "54321"},
    {"发红包100*5", "发红包", "100*5"},
    {"抢红包", "抢红包", ""},
};

TEST_F(GameFixture, WellFormedCommandsAreForwardedWithTheirArgument) {
  for (const auto& c : kForwards) {
    link.sent.clear();
    t.host.calls.clear();
    say(c.message);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(link.sent,
              (std::vector<Call>{{"send_command", {c.name, "12345", "777", c.argument}}}));
    EXPECT_TRUE(answers().empty());
  }
}

// A refused command: (message, the one answer); nothing is forwarded.
struct Refusal {
  const char* message;
  const char* answer;
};

const Refusal kRefusals[] = {
    {"物品详情", "格式错误哦！\\n物品详情+物品名"},
    {"加入家族  ", "加入失败哦！家族名称不可为空"},
    {"加入家族六个汉字啊啊", "加入失败哦！欲加入家族名称长度不符合"},
    {"创建家族", "创建失败哦！家族名称不可为空"},
    {"创建家族六个汉字啊啊", "创建失败哦！家族名称长度不符合"},
    {"创建家族去兼职", "创建家族失败！家族名中含有关键字[兼职]"},
    {"创建家族兼职加群", "创建家族失败！家族名中含有关键字[加群]"},
    {"更改宣言欢迎联系我们", "更改家族宣言失败！宣言中含有关键字[联系]"},
    {"更改宣言一二三四五六七八九十一二三四五六七八九十一", "更改家族宣言失败！长度过长"},
    {"施肥0", "请输入需要施肥的土地序号\\n格式：施肥+序号\\n例：施肥1，施肥2，施肥3，施肥4"},
    {"发放福利", "[@12345]输入要发放福利金额"},
    {"捐献幻币", "捐献幻币失败哦！请输入捐献的幻币额度"},
    {"求婚", "请输入求婚对象的QQ号或艾特\\n求婚+QQ\\n求婚+@QQ"},
    {"发红包", "发红包格式错误！请输入正确格式：\\n发红包幻币数量*个数"},
    {"死人检测00", "[@12345]请输入检测死人的天数设定\\n例：死人检测7【7天】"},
    {"银行存款", "请输入要存款的幻币数值"},
    {"宠物PK12345", "不可以自己和自己宠物PK"},
    {"宠物PK", "请输入正确的QQ号或艾特\\n宠物PK+QQ\\n宠物PK+@QQ"},
    {"移除成员1234", "请输入需移除成员正确的QQ号或艾特"},
    {"移除成员[@12]", "移除成员失败,请输入正确的QQ\\n格式：移除成员+QQ\\n移除成员+@QQ"},
    {"移除成员 x [@123456]", "移除成员失败哦！对象不可为空\\n格式：移除成员+QQ\\n移除成员+@QQ"},
    {"转让家族12345", "[@12345]不可以自己转让家族给自己"},
    {"转账54321", "转账格式错误！请输入正确格式：\\n转账QQ*幻币数量"},
    {"转账123*1", "转账失败！请输入正确的QQ号码或艾特"},
    {"转账12345678901*1", "转账失败！QQ号不正确，请正确输入"},
    {"转账5432a*1", "转账失败！请输入正确的QQ号码或艾特"},
    {"转账12345*10", "不可以自己转账给自己的哦！"},
    {"转账54321*abc", "转账幻币数量不可为空！请输入正确格式：\\n转账QQ*幻币数量"},
    {"转账54321*", "转账幻币数量不可为空！请输入正确格式：\\n转账QQ*幻币数量"},
    {"赠送12345*", "不可以自己赠送物品给自己的哦！"},
    {"赠送54321**3", "赠送物品不可为空！请输入正确格式：\\n赠送QQ*物品\\n赠送QQ*物品*数量"},
    {"购买物品*3", "格式错误哦！\\n购买物品+物品名\\n或购买物品+物品名*购买数量"},
    {"种植1", "请输入正确格式\\n种植+序号*种子名\\n例：种植1*南瓜"},
    {"种植*南瓜", "请输入种植土地序号\\n例：种植1*南瓜"},
    {"种植1*", "请输入种植的种子名\\n例：种植1*南瓜"},
    {"出售南瓜", "出售格式错误！请输入正确格式：\\n出售+农作物名*出售数量"},
    {"出售*3", "出售农作物名不可为空\\n请输入正确格式：\\n出售+农作物名*出售数量"},
    {"出售南瓜*个", "出售农作物名数量不可为空\\n请输入正确格式：\\n出售+农作物名*出售数量"},
};

TEST_F(GameFixture, MalformedCommandsGetExactlyOneRefusal) {
  for (const auto& c : kRefusals) {
    link.sent.clear();
    t.host.calls.clear();
    say(c.message);
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(answers(),
              (std::vector<Call>{{"Api_SendMsg", {"10000", "2", "0", "777", "12345", c.answer}}}));
  }
}

TEST_F(GameFixture, NearMissesFireNothing) {
  for (const char* m : {" 签到", "签到一下", "签到 ", "查询余额", ""}) {
    say(m);
    SCOPED_TRACE(m);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(answers().empty());
  }
}

// Every game row in block order with its match form; only "说" runs for every event type.
TEST(GameRows, KeywordsStandInBlockOrderWithTheirMatchForms) {
  struct Case {
    const char* keyword;
    Match match;
  };
  constexpr Match X = Match::Exact, P = Match::Prefix;
  const Case kCases[] = {
      {"签到", X},     {"夺宝", X},     {"查询", X},       {"充值会员", X}, {"会员查询", X},
      {"物品商城", X}, {"物品详情", P}, {"购买物品", P},   {"赠送", P},     {"创建家族", P},
      {"加入家族", P}, {"家族信息", X}, {"领取福利", X},   {"捐献幻币", P}, {"退出家族", X},
      {"移除成员", P}, {"添加管理", P}, {"管理列表", X},   {"撤下管理", P}, {"购买武器", P},
      {"更改宣言", P}, {"使用武器", P}, {"查看家族", P},   {"武器商城", X}, {"我的背包", X},
      {"开始探险", X}, {"攻击", X},     {"退出探险", X},   {"继续探险", X}, {"恢复血量", X},
      {"我的武器", X}, {"成员列表", X}, {"家族升级", X},   {"转让家族", P}, {"发放福利", P},
      {"死人检测", P}, {"销毁家族", X}, {"一键移除", X},   {"确认销毁", X}, {"取消销毁", X},
      {"确认退出", X}, {"取消退出", X}, {"确认转让", X},   {"取消转让", X}, {"查看死人", X},
      {"种子商城", X}, {"宠物列表", X}, {"PK战绩", X},     {"购买种子", P}, {"种植", P},
      {"施肥", P},     {"铲除", P},     {"除虫", P},       {"摘取", P},     {"种子详情", P},
      {"宠物详情", P}, {"捕捉宠物", P}, {"宠物放生", P},   {"出战宠物", P}, {"查看宠物", P},
      {"宠物PK", P},   {"种子背包", X}, {"我的农场", X},   {"农场仓库", X}, {"扩建土地", X},
      {"宠物背包", X}, {"宠物挂机", X}, {"退出挂机", X},   {"逃跑", X},     {"进入副本", X},
      {"寻找怪物", X}, {"退出副本", X}, {"幻币排行", P},   {"魅力排行", P}, {"家族排行", P},
      {"会员排行", P}, {"签到排行", P}, {"扩建宠物槽", X}, {"攻击魔尊", X}, {"银行存款", P},
      {"银行取款", P}, {"转账", P},     {"出售", P},       {"发布通知", P}, {"充值幻币", P},
      {"说", P},       {"求婚", P},     {"同意求婚", X},   {"离婚", X},     {"发红包", P},
      {"抢红包", X},   {"我的等级", X},
  };
  std::vector<const CommandRow*> rows;
  for (Family family : kGameFamilies)
    for (const CommandRow& row : family()) rows.push_back(&row);
  ASSERT_EQ(rows.size(), std::size(kCases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(kCases[i].keyword);
    EXPECT_EQ(Gbk(rows[i]->keyword), kCases[i].keyword);
    EXPECT_EQ(rows[i]->match, kCases[i].match);
    EXPECT_EQ(rows[i]->types, Gbk(rows[i]->keyword) == "说" ? Types::Any : Types::GroupOnly);
    EXPECT_FALSE(rows[i]->masters_only);
  }
}

TEST_F(GameFixture, PrivilegedCommandsAnswerOnlyPrivilegedSenders) {
  say("发布通知 明天维护", "333");
  say("充值幻币[@1234567890]*5", "333");
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(answers().empty());

  // With the privileged list empty, masters hold the privilege.
  say("发布通知 明天维护", "111");
  say("充值幻币[@1234567890]*5", "222");
  say("发布通知", "111");
  EXPECT_EQ(link.sent,
            (std::vector<Call>{{"send_command", {"发布通知", "111", "777", " 明天维护"}},
                               {"send_command", {"充值幻币", "222", "777", "1234567890*5"}}}));
  EXPECT_EQ(answers(),
            (std::vector<Call>{
                {"Api_SendMsg", {"10000", "2", "0", "777", "111", "请输入发布通知内容"}}}));

  // A privileged list replaces the masters.
  t.set(kConfigIni, "服务", "特权账号", "333|444");
  link.sent.clear();
  say("充值幻币[@1234567890]*5", "111");
  say("充值幻币 1234567890 *5", "444");
  say("充值幻币12345678*0", "444");
  EXPECT_EQ(link.sent,
            (std::vector<Call>{{"send_command", {"充值幻币", "444", "777", "1234567890*5"}}}));
  EXPECT_EQ(answers().back().args[5],
            "充值幻币数量不可为空！请输入正确格式：\\n充值幻币QQ*充值数量");
  say("充值幻币1234567890", "444");
  EXPECT_EQ(answers().back().args[5], "充值幻币格式错误！请输入正确格式：\\n充值幻币QQ*充值数量");
}

TEST_F(GameFixture, SayEchoesWithTheEventsOwnRobotTypeAndSubtype) {
  say("说明", "12345", 1);
  say("说", "12345", 2);
  EXPECT_EQ(answers(),
            (std::vector<Call>{{"Api_SendMsg", {"99999", "1", "0", "777", "12345", "明"}},
                               {"Api_SendMsg", {"99999", "2", "0", "777", "12345", ""}}}));
}

TEST_F(GameFixture, GameCommandsIgnoreOtherEventTypes) {
  say("签到", "12345", 1);
  say("转账54321*100", "12345", 1);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(GameFixture, HostileInputNeverFailsAndForwardsAtMostOnce) {
  const Gbk halves[] = {Gbk("转账") + std::string(10 * 1024, 'x'),
                        "赠送*****",
                        "种植***",
                        "物品详情\xD6",
                        "移除成员[@",
                        "转账[@12345678]*\xB0",
                        Gbk("购买物品") + std::string(10 * 1024, ' ')};
  for (const auto& m : halves) {
    link.sent.clear();
    t.host.calls.clear();
    say(m);
    EXPECT_LE(link.sent.size() + answers().size(), 1u);
  }
}

TEST(GameArgs, RemovalsStepOverTwoByteCharacters) {
  // "\xB0\xA1" + "\xA1\xA1": the A1 A1 across the boundary is no full-width space.
  EXPECT_EQ(game::remove_spaces("\xB0\xA1\xA1\xA1 x"), "\xB0\xA1x");
  EXPECT_EQ(game::remove_spaces("\xA1\xA1\xA1"), "\xA1");
  EXPECT_EQ(game::remove_all("\xB0\xA1\xB0\xA1", "\xA1\xB0"), "\xB0\xA1\xB0\xA1");
  EXPECT_EQ(game::remove_all("\xB0\xA1\xA1\xB0", "\xA1\xB0"), "\xB0\xA1");
  EXPECT_EQ(game::fields(""), std::vector<Gbk>{});
  EXPECT_EQ(game::fields("*a**b*"), (std::vector<Gbk>{"", "a", "", "b"}));
  EXPECT_EQ(game::integer_value("  -０12x3"), "-12");
  EXPECT_EQ(game::integer_value("x1"), "0");
  EXPECT_EQ(game::integer_value("\xA1\xA1 +7"), "7");
  EXPECT_EQ(game::integer_value("000"), "0");
}

TEST(GameArgs, WordFilterHoldsItsWordsInListOrder) {
  const auto& words = game::word_filter();
  ASSERT_EQ(words.size(), 113u);
  EXPECT_EQ(words.front(), "加群");
  EXPECT_EQ(words[104], "url.cn/");
  EXPECT_EQ(words.back(), "午夜表演");
}

}  // namespace
}  // namespace hs
