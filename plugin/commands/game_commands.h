// The cloud game commands as command-block rows: each validates its message,
// answers a malformed one with its fixed refusal, and forwards a well-formed one
// to the service through the link (ctx.link). "发布通知" and "充值幻币" are for the
// privileged accounts of 服务/特权账号 (the master list while that is empty).
// Needs: Context (link, reply through the configured mode, config.ini).
#pragma once
#include <span>

#include "rows/command_row.h"

namespace hs {

// Block position 4: "签到" ... "银行取款".
std::span<const CommandRow> game_rows();
// Block position 7: "转账".
std::span<const CommandRow> game_transfer_rows();
// Block position 9: "出售".
std::span<const CommandRow> game_sell_rows();
// Block position 14: "发布通知", "充值幻币".
std::span<const CommandRow> game_privileged_rows();
// Block position 15: "说" (every event type).
std::span<const CommandRow> game_say_rows();
// Block position 16: commands added beside the original ones: "求婚" ... "我的等级".
std::span<const CommandRow> game_addition_rows();

// The privileged test of the two privileged commands.
bool is_privileged(Context& ctx, GbkView account);

}  // namespace hs
