#include "console.h"

#include "base/codepage.h"

namespace hs::service {
namespace {

// The types the plug-in acts on, with the number of fields before the free text.
struct PushType {
  const char* type;  // GBK, as typed (after conversion) and as sent
  int fields;        // space-separated fields before the text
};
const PushType kPushTypes[] = {{"公告", 0}, {"通知", 0}, {"魔尊", 0}, {"结婚公告", 0}, {"send", 2}};

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// Splits off the first space-separated word.
std::string_view take_word(std::string_view& rest) {
  rest = trim(rest);
  size_t sp = rest.find_first_of(" \t");
  std::string_view word = rest.substr(0, sp);
  rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
  return word;
}

}  // namespace

const char* const kConsoleHelp = reinterpret_cast<const char*>(
    u8"commands: 公告 TEXT | 通知 TEXT | 魔尊 TEXT | 结婚公告 TEXT | send GROUP MEMBER TEXT | "
    u8"quit");

ConsoleAction parse_console_line(std::string_view utf8_line) {
  // GBK from here on: no trail byte is a space, so words split cleanly.
  const Gbk line = utf8_to_gbk(utf8_line);
  std::string_view rest = trim(line);
  if (rest.empty()) return {};
  const std::string_view word = take_word(rest);
  if (word == "quit") return {ConsoleAction::Quit, {}};
  for (const auto& t : kPushTypes) {
    if (word != t.type) continue;
    Gbk message = t.type;
    for (int i = 0; i < t.fields; ++i) {
      std::string_view field = take_word(rest);
      if (field.empty()) return {ConsoleAction::Help, {}};
      message += "|" + Gbk(field);
    }
    message += "|" + Gbk(trim(rest));
    return {ConsoleAction::Push, message};
  }
  return {ConsoleAction::Help, {}};
}

Gbk push_message(std::string_view utf8_arg) {
  const Gbk arg = utf8_to_gbk(utf8_arg);
  const std::string_view type = std::string_view(arg).substr(0, arg.find('|'));
  for (const auto& t : kPushTypes)
    if (type == t.type) return arg;
  return {};
}

}  // namespace hs::service
