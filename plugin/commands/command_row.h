// One row of the command block: how the message is matched, which events it
// applies to, whether only masters may use it, and what runs. Families (game,
// menus, memes, administration, web) each offer their rows; command_block.cpp
// lists the families in block order, so that file is the one place showing it.
#pragma once
#include <span>

#include "frame/context.h"
#include "base/gbk.h"

namespace hs {

enum class Match {
  Exact,       // the whole message equals keyword
  Prefix,      // the first len(keyword) bytes equal keyword
  Contains,    // keyword occurs anywhere
  BeginsEnds,  // begins with keyword and ends with suffix
  Always,      // the handler does its own test (custom menus)
};

enum class Types { Any, GroupOnly };

enum class Flow { Continue, EndBlock };  // EndBlock: the router returns 2

using Handler = Flow (*)(Context& ctx, const Event& ev, const struct CommandRow& row);

struct CommandRow {
  Match match;
  const char* keyword;  // GBK
  const char* suffix;   // for BeginsEnds, else ""
  Types types;
  bool masters_only;
  const char* refusal;  // answered when the master test fails; "" = none
  Handler handler;
  const void* data = nullptr;  // per-row data for table-driven handlers
};

bool row_matches(const CommandRow& row, const Event& ev);

}  // namespace hs
