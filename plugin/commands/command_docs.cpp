#include "commands/command_docs.h"

#include <cstring>
#include <vector>

#include "admin/admin_commands.h"
#include "base/codepage.h"
#include "commands/command_block.h"
#include "commands/game_commands.h"
#include "commands/memes.h"
#include "commands/menus.h"
#include "commands/reply_mode.h"
#include "link/game_catalog.h"
#include "web/web_commands.h"

namespace hs {
namespace {

// The argument forms of the rows that are no game command (those are in the game
// catalogue).
constexpr ArgumentDoc kArguments[] = {
    {"说", "文本", "说你好", ""},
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
  static const std::vector<ArgumentDoc> docs = [] {
    std::vector<ArgumentDoc> all(std::begin(kArguments), std::end(kArguments));
    for (const GameCommand& c : kGameCommands)
      if (*c.form) all.push_back({c.name, c.form, c.example, c.what});
    return all;
  }();
  for (const ArgumentDoc& a : docs)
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
      const std::string what = u8(arg && *arg->what ? arg->what : family_description(family));
      md += "| " + (row.match == Match::Always ? keyword : code(keyword)) + " | " + cell(match) +
            " | " + (row.types == Types::GroupOnly ? "group" : "group, private") + " | " +
            (row.masters_only ? "yes" : "no") + " | " + cell(what) + " | " + code(example) + " |\n";
    }
  }
  return gbk_to_utf8(md);
}

}  // namespace hs
