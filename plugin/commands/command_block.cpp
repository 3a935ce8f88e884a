#include "commands/command_block.h"

#include <array>
#include <vector>

#include "admin/admin_commands.h"
#include "commands/game_commands.h"
#include "commands/memes.h"
#include "commands/menus.h"
#include "commands/reply_mode.h"
#include "frame/config.h"
#include "reply/reply.h"
#include "web/web_commands.h"

namespace hs {
namespace {

// The block's order: every family at its position, with what its rows do (English, for
// the reference of the chat commands).
struct BlockFamily {
  Family rows;
  const char* what;
};
constexpr BlockFamily kBlock[] = {
    //  1 custom menu keywords (exact; a match ends the block)
    {menu_rows,
     "a custom menu of 菜单.ini: the message equal to a menu keyword gets its reply; ends the "
     "block"},
    //  2 meme battle answer or image collection ("}.jpg")
    {meme_step_rows,
     "the meme battle: an image posted while it is on gets a random image of the store back; while "
     "collecting, the image is added to the store"},
    //  3 reply mode switches 切换文本, 切换卡片
    {reply_mode_rows, "switches the reply mode (基本配置/回复方式)"},
    //  4 cloud game commands 签到 ... 银行取款
    {game_rows, "a cloud game command, forwarded to the game service, which answers"},
    //  5 inactive members, kick, whitelist, mentions
    {admin_rows, "group administration: inactive members, kicks, the whitelist, mentions"},
    //  6 image engine and song source switches 切换百度搜图 ... 切换网易点歌
    {web_switch_rows,
     "switches the image engine (基本配置/搜图) or the song source (基本配置/点歌)"},
    //  7 转账
    {game_transfer_rows, "gives coins to another member (cloud game)"},
    //  8 搜图, 印章制作, 举牌
    {web_search_rows, "a web command: image search, seal or placard picture"},
    //  9 出售
    {game_sell_rows, "sells farm crops (cloud game)"},
    // 10 天气, 笑话
    {web_weather_joke_rows, "a web command: the weather of a city, a joke"},
    // 11 点歌
    {web_song_rows, "a web command: shares a song found by name"},
    // 12 meme battle commands 收集图片 ... 查看图库
    {meme_command_rows, "the meme battle's commands: collecting, the store, the battle switch"},
    // 13 MV
    {web_mv_rows, "a web command: an MV card found by name"},
    // 14 发布通知, 充值幻币
    {game_privileged_rows, "a privileged game command (服务/特权账号, else the masters)"},
    // 15 说
    {game_say_rows, "the robot says the text after 说 where it was said"},
    // 16 game commands added beside the original ones: 求婚 ... 我的等级
    {game_addition_rows,
     "an added cloud game command (beside the original ones), forwarded to the game service"},
};

// The families alone, in block order, as the runners take them.
constexpr auto kBlockFamilies = [] {
  std::array<Family, std::size(kBlock)> families{};
  for (size_t i = 0; i < families.size(); ++i) families[i] = kBlock[i].rows;
  return families;
}();

// Tests one row and runs it when it matches.
Flow run_row(Context& ctx, const Event& ev, const CommandRow& row) {
  if (!row_matches(row, ev)) return Flow::Continue;
  if (row.masters_only && !is_master(ctx, ev.actor)) {
    if (row.refusal && *row.refusal) answer(ctx, ev, row.refusal);
    return Flow::Continue;
  }
  return row.handler(ctx, ev, row);
}

// The block's rows in block order, listed under each first byte of a message they can
// match: a row whose keyword must begin the message under that byte only, the others
// (contains, always, no keyword) under every byte and under the empty message.
class BlockIndex {
 public:
  BlockIndex() {
    for (Family family : kBlockFamilies) {
      for (const CommandRow& row : family()) {
        const char first = row.keyword ? row.keyword[0] : '\0';
        const bool anchored =
            first != '\0' && row.match != Match::Contains && row.match != Match::Always;
        if (anchored) {
          rows_[static_cast<unsigned char>(first)].push_back(&row);
        } else {
          for (auto& rows : rows_) rows.push_back(&row);
        }
      }
    }
  }
  const std::vector<const CommandRow*>& rows_for(GbkView message) const {
    return rows_[message.empty() ? kEmpty : static_cast<unsigned char>(message.front())];
  }

 private:
  static constexpr size_t kEmpty = 256;
  std::array<std::vector<const CommandRow*>, kEmpty + 1> rows_;
};

}  // namespace

std::span<const Family> command_block() { return kBlockFamilies; }

const char* family_description(Family family) {
  for (const BlockFamily& f : kBlock)
    if (f.rows == family) return f.what;
  return "";
}

Flow run_families(Context& ctx, const Event& ev, std::span<const Family> families) {
  for (Family family : families)
    for (const CommandRow& row : family())
      if (run_row(ctx, ev, row) == Flow::EndBlock) return Flow::EndBlock;
  return Flow::Continue;
}

Flow run_command_block(Context& ctx, const Event& ev) {
  static const BlockIndex index;
  for (const CommandRow* row : index.rows_for(ev.message))
    if (run_row(ctx, ev, *row) == Flow::EndBlock) return Flow::EndBlock;
  return Flow::Continue;
}

}  // namespace hs
