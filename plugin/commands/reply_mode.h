// The reply-mode switches "切换文本" and "切换卡片" (group messages, masters only):
// write 基本配置/回复方式, confirm in the new mode, select the mode in the window.
// Needs: Context (settings, the reply in the configured mode, the view).
#pragma once
#include <span>

#include "rows/command_row.h"

namespace hs {

std::span<const CommandRow> reply_mode_rows();

}  // namespace hs
