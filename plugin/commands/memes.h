// The meme battle: images posted in groups are collected into 斗图库.ini while
// collecting is on (基本配置/斗图系统 = "收集图片"), and answered with a random stored
// image in groups whose battle is on (群授权.ini group/斗图系统 = "开始斗图"); six
// commands switch collecting and the battle and show or clear the store.
// Needs: Context (INI store, random source, reply, master test).
#pragma once
#include <span>

#include "rows/command_row.h"

namespace hs {

// Block position 2: the battle answer or the collection of the first image code.
std::span<const CommandRow> meme_step_rows();
// Block position 12: "收集图片" ... "查看图库".
std::span<const CommandRow> meme_command_rows();

}  // namespace hs
