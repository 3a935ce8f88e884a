#include "commands/command_docs.h"

#include <cstring>

#include "admin/admin_commands.h"
#include "base/codepage.h"
#include "commands/command_block.h"
#include "commands/game_commands.h"
#include "commands/memes.h"
#include "commands/menus.h"
#include "commands/reply_mode.h"
#include "web/web_commands.h"

namespace hs {
namespace {

struct FamilyDoc {
  Family family;
  const char* what;  // English
};

constexpr FamilyDoc kFamilies[] = {
    {menu_rows,
     "a custom menu of 菜单.ini: the message equal to a menu keyword gets its reply; ends the "
     "block"},
    {meme_step_rows,
     "the meme battle: an image posted while it is on gets a random image of the store back; while "
     "collecting, the image is added to the store"},
    {reply_mode_rows, "switches the reply mode (基本配置/回复方式)"},
    {game_rows, "a cloud game command, forwarded to the game service, which answers"},
    {admin_rows, "group administration: inactive members, kicks, the whitelist, mentions"},
    {web_switch_rows,
     "switches the image engine (基本配置/搜图) or the song source (基本配置/点歌)"},
    {game_transfer_rows, "gives coins to another member (cloud game)"},
    {web_search_rows, "a web command: image search, seal or placard picture"},
    {game_sell_rows, "sells farm crops (cloud game)"},
    {web_weather_joke_rows, "a web command: the weather of a city, a joke"},
    {web_song_rows, "a web command: shares a song found by name"},
    {meme_command_rows, "the meme battle's commands: collecting, the store, the battle switch"},
    {web_mv_rows, "a web command: an MV card found by name"},
    {game_privileged_rows, "a privileged game command (服务/特权账号, else the masters)"},
    {game_say_rows, "the robot says the text after 说 where it was said"},
    {game_addition_rows,
     "an added cloud game command (beside the original ones), forwarded to the game service"},
};

constexpr ArgumentDoc kArguments[] = {
    {"物品详情", "物品名", "物品详情木剑", ""},
    {"购买物品", "物品名[*数量]", "购买物品木剑*2", ""},
    {"赠送", "QQ*物品[*数量]", "赠送10002*木剑*1", "gives an item to another member"},
    {"创建家族", "家族名 (at most 10 bytes)", "创建家族幻枢", ""},
    {"加入家族", "家族名", "加入家族幻枢", ""},
    {"捐献幻币", "数额", "捐献幻币100", ""},
    {"移除成员", "QQ or @member", "移除成员10002", ""},
    {"添加管理", "QQ or @member", "添加管理10002", ""},
    {"撤下管理", "QQ or @member", "撤下管理10002", ""},
    {"购买武器", "武器名", "购买武器木剑", ""},
    {"更改宣言", "宣言 (at most 40 bytes)", "更改宣言团结友爱", ""},
    {"使用武器", "[武器名]", "使用武器木剑", ""},
    {"查看家族", "家族名", "查看家族幻枢", ""},
    {"转让家族", "QQ or @member", "转让家族10002", ""},
    {"发放福利", "数额", "发放福利100", ""},
    {"死人检测", "天数", "死人检测7", "the clan's members silent for that many days (cloud game)"},
    {"购买种子", "种子名[*数量]", "购买种子南瓜*2", ""},
    {"种植", "地号*种子名", "种植1*南瓜", ""},
    {"施肥", "地号", "施肥1", ""},
    {"铲除", "地号", "铲除1", ""},
    {"除虫", "地号", "除虫1", ""},
    {"摘取", "地号", "摘取1", ""},
    {"种子详情", "种子名", "种子详情南瓜", ""},
    {"宠物详情", "宠物名", "宠物详情小龙", ""},
    {"捕捉宠物", "宠物名", "捕捉宠物小龙", ""},
    {"宠物放生", "宠物名", "宠物放生小龙", ""},
    {"出战宠物", "宠物名", "出战宠物小龙", ""},
    {"查看宠物", "宠物名", "查看宠物小龙", ""},
    {"宠物PK", "QQ or @member", "宠物PK10002", ""},
    {"幻币排行", "[页码]", "幻币排行", ""},
    {"魅力排行", "[页码]", "魅力排行", ""},
    {"家族排行", "[页码]", "家族排行", ""},
    {"会员排行", "[页码]", "会员排行", ""},
    {"签到排行", "[页码]", "签到排行", ""},
    {"银行存款", "数额", "银行存款100", ""},
    {"银行取款", "数额", "银行取款100", ""},
    {"转账", "QQ*数额", "转账10002*100", ""},
    {"出售", "农作物名*数量", "出售南瓜*5", ""},
    {"发布通知", "文本", "发布通知今晚维护", "the service broadcasts the text to every group"},
    {"充值幻币", "QQ*数额", "充值幻币10002*100", "adds coins to a member's account"},
    {"说", "文本", "说你好", ""},
    {"求婚", "QQ or @member", "求婚10002", "proposes marriage, paid with a 钻戒 once accepted"},
    {"发红包", "数额*个数", "发红包100*5", "a red packet of coins in shares for the group"},
    {"检测", "N天未发言", "检测7天未发言",
     "lists the members who neither spoke nor joined in the last N days (never the robot, the "
     "owner or admins)"},
    {"加白名单", "QQ or @member", "加白名单10002", "adds the member to the group's whitelist"},
    {"去白名单", "QQ or @member", "去白名单10002", "removes the member from the group's whitelist"},
    {"搜图", "关键词", "搜图猫", "an image found on the chosen engine"},
    {"印章制作", "文字", "印章制作幻枢", "a seal picture of the text"},
    {"举牌", "文字", "举牌你好", "a placard picture of the text"},
    {"天气", "城市", "天气北京", "today's weather of the city"},
    {"点歌", "歌名", "点歌晴天", ""},
    {"MV", "名称", "MV晴天", ""},
};

// The router's own commands, answered before the block.
struct RouterDoc {
  const char* keyword;
  const char* match;
  const char* where;
  bool masters;
  const char* what;
  const char* example;
};
constexpr RouterDoc kRouterCommands[] = {
    {"幻枢插件开", "exact", "group", true,
     "switches the plug-in on in this group (群授权.ini 开关=开)", "幻枢插件开"},
    {"幻枢插件关", "exact", "group", true,
     "switches the plug-in off in this group: it answers nothing there", "幻枢插件关"},
    {"授权", "prefix: 群号*天数", "private", false,
     "the authorization master (授权配置/主人) grants a group for that many days", "授权20002*30"},
};

const char* what_of(Family family) {
  for (const FamilyDoc& f : kFamilies)
    if (f.family == family) return f.what;
  return "";
}

// The text is put together in GBK, as the tables hold it, and converted once.
std::string u8(GbkView gbk) { return std::string(gbk); }

std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

std::string code(const std::string& text) { return text.empty() ? "" : "`" + cell(text) + "`"; }

}  // namespace

const ArgumentDoc* argument_doc(const CommandRow& row) {
  for (const ArgumentDoc& a : kArguments)
    if (row.keyword && std::strcmp(a.keyword, row.keyword) == 0) return &a;
  return nullptr;
}

std::string commands_markdown() {
  std::string md =
      "# Chat commands\n\n"
      "Generated from the command rows (`Core.exe --list-commands`); do not edit by hand.\n\n"
      "A command matches the whole message (exact) or its beginning (prefix: the argument follows "
      "the\n"
      "keyword directly, nothing is trimmed). In a group, only the plug-in's own switches and the "
      "grant\n"
      "command are answered before the gate; everything else needs the group switched on "
      "(群授权.ini),\n"
      "the game link up and a sender who is not anonymous. Every row of the block is tried for "
      "each\n"
      "message, in the order below. \"Masters\" are 基本配置/主人QQ; others get the row's refusal, "
      "if any.\n\n"
      "| Keyword | Match | Where | Masters only | What it does | Example "
      "|\n|---|---|---|---|---|---|\n";
  for (const RouterDoc& r : kRouterCommands)
    md += "| " + code(u8(r.keyword)) + " | " + cell(u8(r.match)) + " | " + r.where + " | " +
          (r.masters ? "yes" : "no") + " | " + cell(u8(r.what)) + " | " + code(u8(r.example)) +
          " |\n";
  for (Family family : command_block()) {
    for (const CommandRow& row : family()) {
      const ArgumentDoc* arg = argument_doc(row);
      std::string keyword = u8(row.keyword ? row.keyword : ""), match, example;
      switch (row.match) {
        case Match::Exact:
          match = "exact";
          example = keyword;
          break;
        case Match::Prefix:
          match = "prefix";
          break;
        case Match::Contains:
          match = "contains";
          example = "{…}.jpg (an image)";
          break;
        case Match::BeginsEnds:
          match = "begins and ends with " + code(u8(row.suffix));
          break;
        case Match::Always:
          match = "a menu keyword of 菜单.ini, exact";
          keyword = "(menu keyword)";
          example = u8("菜单");
          break;
      }
      if (arg) {
        match += ": " + code(u8(arg->form));
        example = u8(arg->example);
      }
      const std::string what = u8(arg && *arg->what ? arg->what : what_of(family));
      md += "| " + (row.match == Match::Always ? keyword : code(keyword)) + " | " + cell(match) +
            " | " + (row.types == Types::GroupOnly ? "group" : "group, private") + " | " +
            (row.masters_only ? "yes" : "no") + " | " + cell(what) + " | " + code(example) + " |\n";
    }
  }
  return gbk_to_utf8(md);
}

}  // namespace hs
