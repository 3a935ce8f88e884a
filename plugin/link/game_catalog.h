// The catalogue of the cloud game's commands: every command the plug-in forwards over
// the link and the game service plays, by the name its command message carries
// ("name|member|group[|argument]", the keyword a member types), with the part of the
// game that plays it and the argument form the reference of the chat commands shows.
// The plug-in's rows and the service's handler tables name their commands as
// GameCommandName, so a name missing here does not compile; both sides check at build
// that they hold every command here exactly once (the plug-in its forwarding rows,
// each service part its handler table).
// Needs: nothing (the service links it with the cipher).
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace hs {

// The part of the game that plays a command (one handler table of the service each).
enum class GamePart { Economy, Shop, Adventure, Clan, Farm, Pets, Social };

struct GameCommand {
  const char* name;  // GBK
  GamePart part;
  const char* form;     // what follows the name, e.g. "QQ*数额"; "" = nothing
  const char* example;  // a message that works as typed ("" when there is no form)
  const char* what;     // English; "" = the line of the command's family
};

// In the plug-in's block order.
inline constexpr GameCommand kGameCommands[] = {
    {"签到", GamePart::Economy, "", "", ""},
    {"夺宝", GamePart::Economy, "", "", ""},
    {"查询", GamePart::Economy, "", "", ""},
    {"充值会员", GamePart::Economy, "", "", ""},
    {"会员查询", GamePart::Economy, "", "", ""},
    {"物品商城", GamePart::Shop, "", "", ""},
    {"物品详情", GamePart::Shop, "物品名", "物品详情木剑", ""},
    {"购买物品", GamePart::Shop, "物品名[*数量]", "购买物品木剑*2", ""},
    {"赠送", GamePart::Shop, "QQ*物品[*数量]", "赠送10002*木剑*1",
     "gives an item to another member"},
    {"创建家族", GamePart::Clan, "家族名 (at most 10 bytes)", "创建家族幻枢", ""},
    {"加入家族", GamePart::Clan, "家族名", "加入家族幻枢", ""},
    {"家族信息", GamePart::Clan, "", "", ""},
    {"领取福利", GamePart::Clan, "", "", ""},
    {"捐献幻币", GamePart::Clan, "数额", "捐献幻币100", ""},
    {"退出家族", GamePart::Clan, "", "", ""},
    {"移除成员", GamePart::Clan, "QQ or @member", "移除成员10002", ""},
    {"添加管理", GamePart::Clan, "QQ or @member", "添加管理10002", ""},
    {"管理列表", GamePart::Clan, "", "", ""},
    {"撤下管理", GamePart::Clan, "QQ or @member", "撤下管理10002", ""},
    {"购买武器", GamePart::Shop, "武器名", "购买武器木剑", ""},
    {"更改宣言", GamePart::Clan, "宣言 (at most 40 bytes)", "更改宣言团结友爱", ""},
    {"使用武器", GamePart::Shop, "[武器名]", "使用武器木剑", ""},
    {"查看家族", GamePart::Clan, "家族名", "查看家族幻枢", ""},
    {"武器商城", GamePart::Shop, "", "", ""},
    {"我的背包", GamePart::Shop, "", "", ""},
    {"开始探险", GamePart::Adventure, "", "", ""},
    {"攻击", GamePart::Adventure, "", "", ""},
    {"退出探险", GamePart::Adventure, "", "", ""},
    {"继续探险", GamePart::Adventure, "", "", ""},
    {"恢复血量", GamePart::Adventure, "", "", ""},
    {"我的武器", GamePart::Shop, "", "", ""},
    {"成员列表", GamePart::Clan, "", "", ""},
    {"家族升级", GamePart::Clan, "", "", ""},
    {"转让家族", GamePart::Clan, "QQ or @member", "转让家族10002", ""},
    {"发放福利", GamePart::Clan, "数额", "发放福利100", ""},
    {"死人检测", GamePart::Clan, "天数", "死人检测7",
     "the clan's members silent for that many days (cloud game)"},
    {"销毁家族", GamePart::Clan, "", "", ""},
    {"一键移除", GamePart::Clan, "", "", ""},
    {"确认销毁", GamePart::Clan, "", "", ""},
    {"取消销毁", GamePart::Clan, "", "", ""},
    {"确认退出", GamePart::Clan, "", "", ""},
    {"取消退出", GamePart::Clan, "", "", ""},
    {"确认转让", GamePart::Clan, "", "", ""},
    {"取消转让", GamePart::Clan, "", "", ""},
    {"查看死人", GamePart::Clan, "", "", ""},
    {"种子商城", GamePart::Farm, "", "", ""},
    {"宠物列表", GamePart::Pets, "", "", ""},
    {"PK战绩", GamePart::Pets, "", "", ""},
    {"购买种子", GamePart::Farm, "种子名[*数量]", "购买种子南瓜*2", ""},
    {"种植", GamePart::Farm, "地号*种子名", "种植1*南瓜", ""},
    {"施肥", GamePart::Farm, "地号", "施肥1", ""},
    {"铲除", GamePart::Farm, "地号", "铲除1", ""},
    {"除虫", GamePart::Farm, "地号", "除虫1", ""},
    {"摘取", GamePart::Farm, "地号", "摘取1", ""},
    {"种子详情", GamePart::Farm, "种子名", "种子详情南瓜", ""},
    {"宠物详情", GamePart::Pets, "宠物名", "宠物详情小龙", ""},
    {"捕捉宠物", GamePart::Pets, "宠物名", "捕捉宠物小龙", ""},
    {"宠物放生", GamePart::Pets, "宠物名", "宠物放生小龙", ""},
    {"出战宠物", GamePart::Pets, "宠物名", "出战宠物小龙", ""},
    {"查看宠物", GamePart::Pets, "宠物名", "查看宠物小龙", ""},
    {"宠物PK", GamePart::Pets, "QQ or @member", "宠物PK10002", ""},
    {"种子背包", GamePart::Farm, "", "", ""},
    {"我的农场", GamePart::Farm, "", "", ""},
    {"农场仓库", GamePart::Farm, "", "", ""},
    {"扩建土地", GamePart::Farm, "", "", ""},
    {"宠物背包", GamePart::Pets, "", "", ""},
    {"宠物挂机", GamePart::Pets, "", "", ""},
    {"退出挂机", GamePart::Pets, "", "", ""},
    {"逃跑", GamePart::Adventure, "", "", ""},
    {"进入副本", GamePart::Adventure, "", "", ""},
    {"寻找怪物", GamePart::Adventure, "", "", ""},
    {"退出副本", GamePart::Adventure, "", "", ""},
    {"幻币排行", GamePart::Economy, "[页码]", "幻币排行", ""},
    {"魅力排行", GamePart::Economy, "[页码]", "魅力排行", ""},
    {"家族排行", GamePart::Clan, "[页码]", "家族排行", ""},
    {"会员排行", GamePart::Economy, "[页码]", "会员排行", ""},
    {"签到排行", GamePart::Economy, "[页码]", "签到排行", ""},
    {"扩建宠物槽", GamePart::Pets, "", "", ""},
    {"攻击魔尊", GamePart::Adventure, "", "", ""},
    {"银行存款", GamePart::Economy, "数额", "银行存款100", ""},
    {"银行取款", GamePart::Economy, "数额", "银行取款100", ""},
    {"转账", GamePart::Economy, "QQ*数额", "转账10002*100", ""},
    {"出售", GamePart::Farm, "农作物名*数量", "出售南瓜*5", ""},
    {"发布通知", GamePart::Economy, "文本", "发布通知今晚维护",
     "the service broadcasts the text to every group"},
    {"充值幻币", GamePart::Economy, "QQ*数额", "充值幻币10002*100",
     "adds coins to a member's account"},
    {"求婚", GamePart::Social, "QQ or @member", "求婚10002",
     "proposes marriage, paid with a 钻戒 once accepted"},
    {"同意求婚", GamePart::Social, "", "", ""},
    {"离婚", GamePart::Social, "", "", ""},
    {"发红包", GamePart::Social, "数额*个数", "发红包100*5",
     "a red packet of coins in shares for the group"},
    {"抢红包", GamePart::Social, "", "", ""},
    {"我的等级", GamePart::Social, "", "", ""},
};

// Called only where a name is not in the catalogue: the call is no constant expression,
// so the name's GameCommandName does not compile.
void name_not_in_the_game_catalogue();

// A game command's name, checked against the catalogue where it is written.
class GameCommandName {
 public:
  consteval GameCommandName(const char* name) : name_(find(name).name) {}
  constexpr const char* c_str() const { return name_; }

 private:
  static consteval const GameCommand& find(const char* name) {
    for (const GameCommand& c : kGameCommands)
      if (std::string_view(c.name) == name) return c;
    name_not_in_the_game_catalogue();
    return kGameCommands[0];
  }
  const char* name_;
};

// The catalogue's entry of `name`; null when it is no game command.
constexpr const GameCommand* find_game_command(std::string_view name) {
  for (const GameCommand& c : kGameCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Whether `rows` (anything with a GameCommandName `name`) name exactly the catalogue's
// commands of `part`, each once: what a handler table of that part must hold.
template <class Row>
consteval bool names_exactly_the_part(std::span<const Row> rows, GamePart part) {
  size_t of_part = 0;
  for (const GameCommand& c : kGameCommands) {
    if (c.part != part) continue;
    ++of_part;
    size_t named = 0;
    for (const Row& row : rows)
      if (std::string_view(row.name.c_str()) == c.name) ++named;
    if (named != 1) return false;
  }
  return rows.size() == of_part;
}

}  // namespace hs
