// The settings page of the web console as data: every config.ini entry of the settings
// catalog with the form of its field (text, several lines, number, port, choice, flag,
// secret), checked before it is written through the plug-in's settings code, so the
// console accepts what the plug-in reads and refuses the rest with a reason.
// Needs: the settings catalog; Context for reading and writing config.ini.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

enum class FieldForm { Text, Multi, Number, Port, Choice, Flag, Secret, Address };

struct ConsoleField {
  const char* section;  // GBK
  const char* key;      // GBK
  FieldForm form;
  std::vector<const char*> choices;  // Choice: the values offered (GBK)
  const char* fallback;              // from the catalog (English, GBK words)
  const char* allowed;
  const char* meaning;
};

// The fields in catalog order (config.ini rows with a fixed section).
const std::vector<ConsoleField>& console_fields();
const ConsoleField* find_console_field(GbkView section, GbkView key);

// Every field with its current value (UTF-8 JSON; secrets as "set": true/false only).
nlohmann::json settings_json(Context& ctx);

struct SettingChange {
  const ConsoleField* field;
  Gbk value;  // as it will be stored
};
// A value typed in the console (UTF-8, line breaks as typed) checked for its field: the
// stored value, or the reason for refusing it.
struct CheckedValue {
  std::optional<Gbk> value;
  std::string reason;
};
CheckedValue check_setting(const ConsoleField& field, const std::string& utf8);

// A stored multi-line text (GBK, breaks as "\\n") as UTF-8 with line breaks, and typed
// UTF-8 text with any line breaks as the stored form (still UTF-8). On the UTF-8 side no
// byte of a character can be taken for a backslash or a line break.
std::string stored_to_lines(GbkView stored);
std::string lines_to_stored(std::string_view utf8);

}  // namespace hs
