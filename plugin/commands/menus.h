// Custom menus: keywords defined by the operator in 菜单.ini (section = keyword,
// key 返回 = answer). Looked up first in the command block for every event type;
// a match answers as text or card and ends the block.
// Needs: Context (INI store, reply).
#pragma once
#include <span>

#include "rows/command_row.h"

namespace hs {

// Block position 1.
std::span<const CommandRow> menu_rows();

}  // namespace hs
