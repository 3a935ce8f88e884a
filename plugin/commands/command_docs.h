// The reference of the chat commands, made from the command block's own rows: keyword,
// match form, where it is answered, masters only, what it does, an example. Each family
// of the block has a line saying what it does; each row that takes an argument has its
// argument form and example here, so a row without one is found by the test.
// docs/commands.md is this text (Core.exe --list-commands). Needs: nothing.
#pragma once
#include <string>

#include "base/gbk.h"
#include "rows/command_row.h"

namespace hs {

struct ArgumentDoc {
  const char* keyword;  // the row's keyword (GBK)
  const char* form;     // what follows it, e.g. "QQ*数额"
  const char* example;  // a message that works as typed
  const char* what;     // English; "" = the family's line
};

// The argument form of a row that matches by prefix or by beginning and end; null when
// none is written.
const ArgumentDoc* argument_doc(const CommandRow& row);

// docs/commands.md (UTF-8 Markdown).
std::string commands_markdown();

}  // namespace hs
