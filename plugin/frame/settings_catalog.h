// Every setting that the plug-in and the host read from the data files, as one table:
// file, section, key, default, allowed values, meaning. The control window, the docs
// (docs/settings.md, printed by Core.exe --list-settings) and the operator read it;
// the 服务 defaults come from config.h's own table. Needs: nothing.
#pragma once
#include <span>
#include <string>

#include "base/gbk.h"

namespace hs {

struct SettingEntry {
  const char* file;     // "config.ini", "群授权.ini" ... (GBK)
  const char* section;  // a name, or a placeholder in angle brackets ("<群号>")
  const char* key;
  const char* fallback;  // the value a missing or empty entry stands for, in words (English)
  const char* allowed;   // the values taken (English, GBK words as stored)
  const char* meaning;   // English
  const char* reader;    // "plug-in", "host" or "plug-in, host"
};

std::span<const SettingEntry> settings_catalog();

// docs/settings.md (UTF-8 Markdown).
std::string settings_markdown();

}  // namespace hs
