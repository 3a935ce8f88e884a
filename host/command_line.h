// Core.exe's command line: one table of every mode and option with a line of help, the
// check that each option given is one of them (and has its value), and the answers of
// the informational options (--help, --version, --list-settings, --list-commands), which
// run without a display and without loading the plug-in. The modes read their own
// values from their tables (interactive_mode.h, onebot_mode.h).
// Needs: the settings catalog and the command rows (their Markdown texts).
#pragma once
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "base/options.h"
#include "settings_tool.h"

namespace hs::host {

// Every option of Core.exe: its own, then the OneBot mode's and the interactive mode's.
using OptionDoc = OptionSpec;
std::span<const OptionDoc> option_table();

enum class Info { None, Help, Version, ListSettings, ListCommands, SetConsolePassword };

struct CommandLine {
  Info info = Info::None;
  std::string error;                       // an unknown option or a missing value ("" = fine)
  std::optional<SettingsAction> settings;  // one of the settings modes (settings_tool.h)
  std::string settings_argument;
};
// Reads the options of argv[1..] against the table; single-dash words are left to Qt.
CommandLine read_command_line(int argc, char** argv);

// The texts of the informational options.
std::string help_text();
// The host's version and the plug-in's descriptor (the text its info returns).
std::string version_text(const std::filesystem::path& plugin_file);
std::string info_text(Info info, const std::filesystem::path& plugin_file);
// --set-console-password: one line of `in` (UTF-8) becomes the stored hash of the web
// console's password in run_dir's config.ini; the exit status (0 stored, 1 not written,
// 2 no usable password), the reason on standard error.
int set_console_password_command(std::istream& in, const std::filesystem::path& run_dir);

}  // namespace hs::host
