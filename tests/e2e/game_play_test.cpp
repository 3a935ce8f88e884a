// The whole game through the real plug-in and link: one scripted session of members
// playing every game command the plug-in forwards, each answered by the reference
// service; the world boss's and the notices' broadcasts reach the switched-on groups.
// The table is checked against the plug-in's own command rows, so a command added
// there without a case here fails.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "fakes.h"
#include "base/codepage.h"
#include "commands/game_commands.h"
#include "game_service_process.h"
#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

bool is_send_msg(const Json& line) { return line.contains("api") && line["api"] == "Api_SendMsg"; }

struct Step {
  const char* actor;
  const char8_t* message;
  // The service's answer holds one of these (after "[@actor]").
  std::vector<const char8_t*> answer;
  std::vector<const char8_t*> broadcasts = {};  // sent first, each to every switched-on group
};

constexpr const char* A = "12345";
constexpr const char* B = "54321";
constexpr const char* M = "111";  // the master: privileged

const Step kSteps[] = {
    {B, u8"签到", {u8"签到成功！获得100幻币"}},
    {A, u8"签到", {u8"签到成功！获得100幻币"}},
    {A, u8"签到排行", {u8"签到排行 第1页\\n1. "}},
    {A, u8"夺宝", {u8"翻出一个宝箱"}},
    {M, u8"充值幻币12345*100000", {u8"充值成功！已为12345充值100000幻币"}},
    {M, u8"充值幻币54321*100000", {u8"充值成功！已为54321充值100000幻币"}},
    {A, u8"查询", {u8"\\n银行存款：0"}},
    {A, u8"转账54321*100", {u8"转账成功！已向54321转账100幻币"}},
    {A, u8"银行存款1000", {u8"存款成功！存入1000幻币"}},
    {A, u8"银行取款500", {u8"取款成功！取出500幻币"}},
    {A, u8"幻币排行", {u8"幻币排行 第1页\\n1. "}},
    {A, u8"充值会员", {u8"充值会员成功！花费1000幻币"}},
    {A, u8"会员查询", {u8"剩余30天"}},
    {A, u8"会员排行", {u8"会员排行 第1页\\n1. 12345：剩余30天"}},
    {A, u8"物品商城", {u8"【物品商城】\\n玫瑰：20幻币"}},
    {A, u8"物品详情玫瑰", {u8"【玫瑰】\\n价格：20幻币"}},
    {A, u8"购买物品玫瑰*3", {u8"购买成功！花费60幻币购买了3个玫瑰"}},
    {A, u8"赠送54321*玫瑰*2", {u8"赠送成功！你将2个玫瑰送给了54321"}},
    {A, u8"魅力排行", {u8"魅力排行 第1页\\n1. 54321：魅力2"}},
    {A, u8"我的背包", {u8"玫瑰 x1"}},
    {A, u8"武器商城", {u8"【武器商城】\\n木剑"}},
    {A, u8"购买武器铁剑", {u8"购买成功！获得武器【铁剑】"}},
    {A, u8"使用武器铁剑", {u8"装备成功！当前武器：铁剑"}},
    {A, u8"我的武器", {u8"当前装备：铁剑"}},
    {A, u8"开始探险", {u8"你踏上了探险之路，遭遇了"}},
    {A, u8"攻击", {u8"点伤害"}},
    {A, u8"逃跑", {u8"成功摆脱了", u8"不需要逃跑"}},
    {A, u8"继续探险", {u8"你继续深入，遭遇了"}},
    {A, u8"逃跑", {u8"成功摆脱了"}},
    {A, u8"退出探险", {u8"你结束了探险，平安回到了城镇"}},
    {A, u8"恢复血量", {u8"血量已恢复", u8"血量已满"}},
    {A, u8"进入副本", {u8"进入了副本"}},
    {A, u8"寻找怪物", {u8"你在副本中搜寻，遭遇了"}},
    {A, u8"逃跑", {u8"成功摆脱了"}},
    {A, u8"退出副本", {u8"你离开了副本"}},
    {A,
     u8"攻击魔尊",
     {u8"给了魔尊最后一击"},
     {u8"【世界BOSS】魔尊降临了！血量1", u8"【世界BOSS】魔尊被击败了！最后一击：12345"}},
    {A, u8"创建家族天下", {u8"家族【天下】创建成功"}},
    {B, u8"加入家族天下", {u8"加入家族【天下】成功"}},
    {A, u8"家族信息", {u8"【天下】\\n族长：12345"}},
    {B, u8"查看家族天下", {u8"成员：2/10"}},
    {A, u8"家族排行", {u8"家族排行 第1页\\n1. 天下：1级"}},
    {A, u8"捐献幻币1000", {u8"捐献1000幻币！\\n家族资金：1000"}},
    {A, u8"发放福利10", {u8"福利设定成功！"}},
    {B, u8"领取福利", {u8"今天的家族福利已经领过了"}},
    {A, u8"更改宣言同舟共济", {u8"家族宣言已更改为：同舟共济"}},
    {A, u8"家族升级", {u8"升级需要家族资金10000幻币"}},
    {A, u8"成员列表", {u8"54321（成员）"}},
    {A, u8"添加管理54321", {u8"已将54321设为家族管理"}},
    {A, u8"管理列表", {u8"54321（管理）"}},
    {A, u8"撤下管理54321", {u8"已撤下54321的管理职位"}},
    {A, u8"死人检测7", {u8"7天死人检测完成\\n没有检测到死人"}},
    {A, u8"查看死人", {u8"没有检测到死人"}},
    {A, u8"一键移除", {u8"没有可以移除的死人"}},
    {A, u8"移除成员54321", {u8"已将54321移出家族【天下】"}},
    {B, u8"加入家族天下", {u8"加入家族【天下】成功"}},
    {A, u8"转让家族54321", {u8"确定要将家族【天下】转让给54321吗？"}},
    {A, u8"取消转让", {u8"已取消转让家族"}},
    {A, u8"转让家族[@54321]", {u8"确定要将家族【天下】转让给54321吗？"}},
    {A, u8"确认转让", {u8"家族【天下】已转让给54321"}},
    {A, u8"退出家族", {u8"确定要退出家族【天下】吗？"}},
    {A, u8"取消退出", {u8"已取消退出家族"}},
    {A, u8"退出家族", {u8"确定要退出家族【天下】吗？"}},
    {A, u8"确认退出", {u8"你已退出家族【天下】"}},
    {B, u8"确认销毁", {u8"你没有待确认的销毁家族操作"}},
    {B, u8"销毁家族", {u8"确定要销毁家族【天下】吗？"}},
    {B, u8"取消销毁", {u8"已取消销毁家族"}},
    {B, u8"销毁家族", {u8"确定要销毁家族【天下】吗？"}},
    {B, u8"确认销毁", {u8"家族【天下】已销毁"}},
    {A, u8"种子商城", {u8"【种子商城】"}},
    {A, u8"种子详情南瓜", {u8"成熟时间：1小时"}},
    {A, u8"购买种子南瓜*3", {u8"购买成功！花费30幻币购买了3颗南瓜种子"}},
    {A, u8"种子背包", {u8"南瓜 x3"}},
    {A, u8"种植1*南瓜", {u8"在1号土地种下了南瓜"}},
    {A, u8"施肥1", {u8"施肥成功！"}},
    {A, u8"除虫1", {u8"1号土地没有虫子"}},
    {A, u8"摘取1", {u8"后成熟"}},
    {A, u8"我的农场", {u8"1号：南瓜"}},
    {A, u8"铲除1", {u8"已铲除1号土地的南瓜"}},
    {A, u8"农场仓库", {u8"农场仓库空空如也"}},
    {A, u8"扩建土地", {u8"扩建成功！花费2000幻币，现在共有5块土地"}},
    {A, u8"出售南瓜*1", {u8"农场仓库里的南瓜不足1个"}},
    {A, u8"宠物列表", {u8"【宠物列表】"}},
    {A, u8"宠物详情小火龙", {u8"成功率：100%"}},
    {A, u8"捕捉宠物小火龙", {u8"捕捉成功！获得宠物【小火龙】"}},
    {B, u8"捕捉宠物小火龙", {u8"捕捉成功！获得宠物【小火龙】"}},
    {A, u8"出战宠物小火龙", {u8"【小火龙】出战！"}},
    {B, u8"出战宠物小火龙", {u8"【小火龙】出战！"}},
    {A, u8"查看宠物小火龙", {u8"状态：出战中"}},
    {A, u8"宠物PK54321", {u8"展开激战"}},
    {A, u8"PK战绩", {u8"【PK战绩】"}},
    {A, u8"宠物背包", {u8"小火龙 Lv1（出战）"}},
    {A, u8"宠物挂机", {u8"【小火龙】开始挂机"}},
    {A, u8"退出挂机", {u8"挂机结束！"}},
    {A, u8"宠物放生小火龙", {u8"你放生了小火龙"}},
    {A, u8"扩建宠物槽", {u8"扩建成功！花费3000幻币"}},
    {M, u8"发布通知今晚八点维护", {u8"通知发布成功！"}, {u8"今晚八点维护"}},
    // The commands added beside the original ones.
    {A, u8"购买物品钻戒", {u8"购买成功！花费5200幻币购买了1个钻戒"}},
    {A, u8"求婚[@54321]", {u8"你向54321求婚了！"}},
    {B,
     u8"同意求婚",
     {u8"你答应了12345的求婚，你们结为夫妻了！"},
     {u8"恭喜12345和54321喜结连理！12345献上了【钻戒】，祝百年好合！"}},
    {A, u8"我的等级", {u8"伴侣：54321"}},
    {A, u8"离婚", {u8"你和54321离婚了，花费1000幻币"}},
    {A, u8"发红包100*2", {u8"红包已发出！100幻币分成2个"}},
    {B, u8"抢红包", {u8"你抢到了12345的红包"}},
};

std::string utf8_of(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The shipped rules with a pet that is always caught and a boss that falls at one blow.
std::string test_rules() {
  std::ifstream f(fs::path(HS_RUN_DIR) / "game-rules.ini", std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"chance_percent=60", "chance_percent=100"},
        {"hp=5000", "hp=1"}}) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

struct GamePlay : ::testing::Test {
  TempRunDir scratch;  // the database, the files beside it and the rules, removed at the end
  fs::path db = scratch.path() / "game.db";
  fs::path rules = scratch.path() / "rules.ini";
  std::unique_ptr<GameServiceProcess> service;
  ScriptHost host;

  void SetUp() override {
    std::ofstream(rules, std::ios::binary) << test_rules();
    service = std::make_unique<GameServiceProcess>(
        db, 0, std::vector<std::string>{"--rules", rules.string()});
    ASSERT_TRUE(start_linked_to_service(host, service->port()));
  }
  void TearDown() override { service.reset(); }
};

TEST_F(GamePlay, EveryGameCommandPlays) {
  for (const Step& step : kSteps) {
    const std::string message = utf8_of(step.message);
    host.event({{"type", 2}, {"source", "777"}, {"actor", step.actor}, {"message", message}});
    // The sends up to the one addressed to the member: broadcasts come first.
    std::vector<Json> others;
    std::optional<std::string> answer;
    while (!answer) {
      auto lines = host.run_until_output(is_send_msg);
      ASSERT_TRUE(lines) << message << ": no answer";
      const Json& send = lines->back();
      if (send["args"][4] == step.actor && send["args"][3] == "777")
        answer = send["args"][5].get<std::string>();
      else
        others.push_back(send);
    }
    const std::string mention = std::string("[@") + step.actor + "]";
    ASSERT_EQ(answer->rfind(mention, 0), 0u) << message << ": " << *answer;
    bool matched = false;
    for (const char8_t* part : step.answer)
      matched = matched || answer->find(utf8_of(part)) != std::string::npos;
    EXPECT_TRUE(matched) << message << ": " << *answer;

    // Each broadcast reaches 777 and 999 (888 is switched off), and nothing else comes.
    size_t seen = 0;
    for (const char8_t* text : step.broadcasts) {
      std::set<std::string> groups;
      for (const auto& s : others)
        if (s["args"][5].get<std::string>().find(utf8_of(text)) != std::string::npos)
          groups.insert(s["args"][3].get<std::string>());
      EXPECT_EQ(groups, (std::set<std::string>{"777", "999"})) << message << " " << utf8_of(text);
      seen += groups.size();
    }
    EXPECT_EQ(others.size(), seen) << message;
  }
}

// Every command the plug-in forwards is in the table: exact rows by the whole message,
// prefix rows by its beginning.
TEST(GamePlayTable, CoversEveryForwardedCommand) {
  std::vector<Gbk> messages;
  for (const Step& s : kSteps) messages.push_back(utf8_to_gbk(utf8_of(s.message)));
  std::vector<std::span<const CommandRow>> tables = {game_rows(), game_transfer_rows(),
                                                     game_sell_rows(), game_privileged_rows(),
                                                     game_addition_rows()};
  int rows = 0;
  for (const auto& table : tables) {
    for (const CommandRow& row : table) {
      ++rows;
      const Gbk k = row.keyword;
      bool found = false;
      for (const auto& m : messages) {
        // A prefix row is not covered by a message of a longer keyword (签到排行 is not 签到).
        bool longer = false;
        for (const auto& t : tables)
          for (const CommandRow& other : t)
            longer =
                longer || (Gbk(other.keyword).size() > k.size() &&
                           Gbk(other.keyword).rfind(k, 0) == 0 && m.rfind(other.keyword, 0) == 0);
        found = found || (row.match == Match::Exact ? m == k : m.rfind(k, 0) == 0 && !longer);
      }
      EXPECT_TRUE(found) << gbk_to_utf8(k);
    }
  }
  EXPECT_EQ(rows, 85 + static_cast<int>(game_addition_rows().size()));
}

}  // namespace
}  // namespace hs::test
