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

// The block's order: every family at its position.
constexpr Family kBlock[] = {
    menu_rows,        //  1 custom menu keywords (exact; a match ends the block)
    meme_step_rows,   //  2 meme battle answer or image collection ("}.jpg")
    reply_mode_rows,  //  3 reply mode switches 切换文本, 切换卡片
    game_rows,        //  4 cloud game commands 签到 ... 银行取款
    admin_rows,       //  5 inactive members, kick, whitelist, mentions
    web_switch_rows,  //  6 image engine and song source switches 切换百度搜图 ... 切换网易点歌
    game_transfer_rows,     //  7 转账
    web_search_rows,        //  8 搜图, 印章制作, 举牌
    game_sell_rows,         //  9 出售
    web_weather_joke_rows,  // 10 天气, 笑话
    web_song_rows,          // 11 点歌
    meme_command_rows,      // 12 meme battle commands 收集图片 ... 查看图库
    web_mv_rows,            // 13 MV
    game_privileged_rows,   // 14 发布通知, 充值幻币
    game_say_rows,          // 15 说
    game_addition_rows,  // 16 game commands added beside the original ones: 求婚 ... 我的等级
};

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
    for (Family family : kBlock) {
      for (const CommandRow& row : family()) {
        const char first = row.keyword ? row.keyword[0] : '\0';
        const bool anchored = first != '\0' && row.match != Match::Contains && row.match != Match::Always;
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

std::span<const Family> command_block() { return kBlock; }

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
