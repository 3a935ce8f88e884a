// Group administration commands: inactive-member detection, kicking the inactive
// members, the group's whitelist (add, remove, list) and the mention runs over the
// inactive members or the whole group. Answers go out through the reply in the
// configured mode to the event's source and sender; mention messages are plain
// group messages, one per 31 mentions, each followed by a 1000 ms wait of the pump.
// Needs: Context (host, clock, pump, config.ini, data directory, robot account).
#pragma once
#include <span>

#include "rows/command_row.h"

namespace hs {

// The seven rows in block order: 检测…天未发言, 一键踢出, 加白名单, 去白名单,
// 查白名单, 艾特死人, 艾特全体.
std::span<const CommandRow> admin_rows();

}  // namespace hs
