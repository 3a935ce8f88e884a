// The web-backed commands as rows of the command block, in families by block
// position: the image-engine and song-source switches (masters, any event), the
// picture commands 搜图, 印章制作, 举牌, the weather and joke commands, the song
// request and the MV request (group messages). The web commands run through the
// web lookups (web/web_lookups.h): a member with a lookup still running is answered
// "[@member]你的上一个查询还没有结束，请稍候" and, when the lookups in flight are at their
// bound, "[@member]现在查询的人太多了，请稍后再试"; neither command is run.
// Needs: the command block runner (commands/command_block.h) to match and call them.
#pragma once
#include <span>

#include "rows/command_row.h"

namespace hs {

std::span<const CommandRow> web_switch_rows();        // block position 6
std::span<const CommandRow> web_search_rows();        // block position 8
std::span<const CommandRow> web_weather_joke_rows();  // block position 10
std::span<const CommandRow> web_song_rows();          // block position 11
std::span<const CommandRow> web_mv_rows();            // block position 13

}  // namespace hs
