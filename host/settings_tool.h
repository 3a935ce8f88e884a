// Core.exe's settings modes for the operator's `huanshu get` and `huanshu set`: every
// setting of R/幻枢/config.ini listed, one read, or one written after the settings
// catalog's check (an unknown key or a value out of its allowed form is refused with
// the form named, the file left as it was). Texts are UTF-8 on the command line and in
// the answers, GBK with CR LF in the file. Runs without a display and without the plug-in.
// Needs: the settings catalog and its check, the INI store over the real file system.
#pragma once
#include <filesystem>
#include <string>

namespace hs::host {

enum class SettingsAction { List, Get, Set };

struct ToolAnswer {
  int status = 0;   // 0 done, 1 refused, 2 the request is malformed
  std::string out;  // standard output (UTF-8)
  std::string err;  // standard error (UTF-8)
};

// `argument`: "" (List), "SECTION/KEY" (Get) or "SECTION/KEY=VALUE" (Set).
ToolAnswer run_settings_tool(SettingsAction action, const std::string& argument,
                             const std::filesystem::path& run_dir);

}  // namespace hs::host
