// The operator's console of the game service: one line of standard input (UTF-8) is
// a message to push to every connected plug-in, "quit", or anything else (help).
//   公告 TEXT | 通知 TEXT | 魔尊 TEXT | 结婚公告 TEXT | send GROUP MEMBER TEXT | quit
// TEXT runs to the end of the line; "\n" typed as two characters is the host line break.
// Needs: the code-page conversion (base/codepage.h).
#pragma once
#include <string>
#include <string_view>

#include "base/gbk.h"

namespace hs::service {

struct ConsoleAction {
  enum Kind { Push, Quit, Help, Nothing } kind = Nothing;
  Gbk message;  // the plaintext to push (GBK) for Push
};

ConsoleAction parse_console_line(std::string_view utf8_line);

// A push given on the command line as "TYPE|TEXT" (UTF-8), as a GBK plaintext;
// empty when TYPE is not one of the inbound types of the plug-in.
Gbk push_message(std::string_view utf8_arg);

extern const char* const kConsoleHelp;

}  // namespace hs::service
