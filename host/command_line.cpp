#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <vector>

#include "base/codepage.h"
#include "commands/command_docs.h"
#include "console/console_password.h"
#include "export/export_layer.h"
#include "frame/settings_catalog.h"
#include "interactive/interactive_mode.h"
#include "onebot/onebot_mode.h"

namespace hs::host {
namespace {

using enum ValueKind;
// Core.exe's own options; the modes' follow from their tables.
constexpr OptionSpec kCoreOptions[] = {
    {"--help", "", None, 0, 0, "prints this list and exits"},
    {"--version", "", None, 0, 0,
     "prints the versions of Core.exe and of the plug-in beside it, and exits"},
    {"--list-settings", "", None, 0, 0,
     "prints every setting of the data files (docs/settings.md) and exits"},
    {"--list-commands", "", None, 0, 0, "prints every chat command (docs/commands.md) and exits"},
    {"--settings", "", None, 0, 0,
     "prints every setting of 幻枢/config.ini as SECTION/KEY=VALUE, and exits", "settings"},
    {"--get-setting", "SECTION/KEY", Text, 0, 0, "prints one setting of 幻枢/config.ini, and exits",
     "settings"},
    {"--set-setting", "SECTION/KEY=VALUE", Text, 0, 0,
     "writes one setting of 幻枢/config.ini after checking it against the settings' table,\n"
     "and exits (an unknown key or a value out of its form is refused: status 1)",
     "settings"},
    {"--set-console-password", "", None, 0, 0,
     "reads the web console's password as one line on standard input, stores its salted hash "
     "as 服务/控制台口令 of the run directory's config.ini, and exits"},
    {"--script", "", None, 0, 0,
     "script mode: drives the plug-in by JSON lines on standard input and output", "script"},
};

const std::vector<OptionSpec>& all_options() {
  static const std::vector<OptionSpec> table = [] {
    std::vector<OptionSpec> t(std::begin(kCoreOptions), std::end(kCoreOptions));
    for (auto part : {onebot::mode_option_table(), interactive_option_table()})
      t.insert(t.end(), part.begin(), part.end());
    return t;
  }();
  return table;
}

constexpr struct {
  const char* name;
  Info info;
} kInfo[] = {{"--help", Info::Help},
             {"--version", Info::Version},
             {"--list-settings", Info::ListSettings},
             {"--list-commands", Info::ListCommands},
             {"--set-console-password", Info::SetConsolePassword}};

constexpr struct {
  const char* name;
  SettingsAction action;
} kSettingsModes[] = {{"--settings", SettingsAction::List},
                      {"--get-setting", SettingsAction::Get},
                      {"--set-setting", SettingsAction::Set}};

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

}  // namespace

std::span<const OptionDoc> option_table() { return all_options(); }

CommandLine read_command_line(int argc, char** argv) {
  CommandLine out;
  const ParsedOptions parsed =
      parse_options(all_options(), argc, argv);  // single-dash words are Qt's
  switch (parsed.error.kind) {
    case OptionError::None:
      break;
    case OptionError::Unknown:
      out.error = "unknown option " + parsed.error.option + " (Core.exe --help lists them)";
      break;
    case OptionError::MissingValue:
      out.error = parsed.error.option + " needs " + std::string(parsed.error.row->value);
      break;
    case OptionError::BadValue:
      out.error = parsed.error.needs();
      break;
  }
  for (const auto& [option, value] : parsed.given) {
    for (const auto& k : kInfo)
      if (out.info == Info::None && option->name == k.name) out.info = k.info;
    for (const auto& k : kSettingsModes)
      if (!out.settings && option->name == k.name) {
        out.settings = k.action;
        out.settings_argument = value;
      }
  }
  return out;
}

int set_console_password_command(std::istream& in, const std::filesystem::path& run_dir) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const Gbk password = utf8_to_gbk(line);
  if (password.empty() || gbk_to_utf8(password) != line) {
    std::fputs("Core.exe: give the password (GBK text) as one line on standard input\n", stderr);
    return 2;
  }
  PosixFiles files;
  if (FileStatus stored = store_console_password(files, run_dir, password); !stored) {
    std::fprintf(stderr, "Core.exe: %s\n", stored.error().text().c_str());
    return 1;
  }
  return 0;
}

std::string help_text() {
  const std::string text =
      "usage: Core.exe [interactive options]      the demo: the plug-in, its window and a chat "
      "window\n"
      "       Core.exe --script                    the plug-in driven by JSON lines\n"
      "       Core.exe --onebot URL | --onebot-listen [HOST:]PORT [onebot options]\n"
      "                                            the plug-in serving a QQ account through OneBot "
      "v11\n"
      "       Core.exe --help | --version | --list-settings | --list-commands\n"
      "       Core.exe --settings | --get-setting SECTION/KEY | --set-setting SECTION/KEY=VALUE\n"
      "       Core.exe --set-console-password      the web console's password, from standard "
      "input\n"
      "The run directory is the folder Core.exe was started from (links kept); the data is in its "
      "幻枢/.\n";
  return gbk_to_utf8(text + "\n" +
                     options_help(all_options(), 30, " mode"));  // the literals are GBK
}

std::string version_text(const std::filesystem::path& plugin_file) {
  std::error_code ec;
  const bool present = std::filesystem::exists(plugin_file, ec);
  // The plug-in's descriptor as its info export returns it; the two are built and
  // shipped together, and no code of the library is run to ask it.
  return std::string("Core.exe ") + HS_HOST_VERSION + "\n" + u8(u8"幻枢.xx.dll ") +
         gbk_to_utf8(kDescriptor) + (present ? "" : u8(u8" (not found beside Core.exe)")) + "\n";
}

std::string info_text(Info info, const std::filesystem::path& plugin_file) {
  switch (info) {
    case Info::Help:
      return help_text();
    case Info::Version:
      return version_text(plugin_file);
    case Info::ListSettings:
      return settings_markdown();
    case Info::ListCommands:
      return commands_markdown();
    case Info::SetConsolePassword:
    case Info::None:
      break;
  }
  return {};
}

}  // namespace hs::host
