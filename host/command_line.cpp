#include "command_line.h"

#include <algorithm>
#include <cstring>

#include "commands/command_docs.h"
#include "base/codepage.h"
#include "export/export_layer.h"
#include "frame/settings_catalog.h"

namespace hs::host {
namespace {

constexpr OptionDoc kOptions[] = {
    {"--help", "", "", "prints this list and exits"},
    {"--version", "", "", "prints the versions of Core.exe and of the plug-in beside it, and exits"},
    {"--list-settings", "", "", "prints every setting of the data files (docs/settings.md) and exits"},
    {"--list-commands", "", "", "prints every chat command (docs/commands.md) and exits"},
    {"--script", "", "script", "script mode: drives the plug-in by JSON lines on standard input and output"},
    {"--onebot", "URL", "onebot", "OneBot mode: connects to the implementation's forward WebSocket (ws:// or wss://)"},
    {"--onebot-listen", "[HOST:]PORT", "onebot", "OneBot mode: accepts the implementation's reverse WebSocket"},
    {"--onebot-timeout", "MS", "onebot",
     "bounds the wait for an answer of the implementation and for the opening handshake (1 to 600000)"},
    {"--onebot-ping", "MS", "onebot", "the keep-alive ping interval of a connection that reads (1 to 600000)"},
    {"--onebot-retry", "MS", "onebot", "the first delay before a dropped connection is made again (1 to 600000)"},
    {"--onebot-no-token", "", "onebot", "runs without an access token (ONEBOT_ACCESS_TOKEN, 服务/OneBot令牌)"},
    {"--group", "G", "interactive", "the group chosen at start (a number, or 私聊 for a private chat)"},
    {"--private", "", "interactive", "starts in a private chat (the same as --group 私聊)"},
    {"--member", "M", "interactive", "the member chosen at start"},
    {"--say", "TEXT", "interactive", "typed in the chat after start-up, each waiting for the answer (repeatable)"},
    {"--screenshot", "PATH", "interactive", "saves PATH-window-N.png and PATH-chat.png, then exits"},
    {"--no-service", "", "interactive", "starts no reference game service; the plug-in reaches the one config.ini names"},
};

constexpr struct {
  const char* name;
  Info info;
} kInfo[] = {{"--help", Info::Help},
             {"--version", Info::Version},
             {"--list-settings", Info::ListSettings},
             {"--list-commands", Info::ListCommands}};

const OptionDoc* find_option(const std::string& name) {
  for (const OptionDoc& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

}  // namespace

std::span<const OptionDoc> option_table() { return kOptions; }

CommandLine read_command_line(int argc, char** argv) {
  CommandLine out;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.starts_with("--")) continue;  // a value, or one of Qt's own (-platform …)
    const OptionDoc* option = find_option(word);
    if (!option) {
      out.error = "unknown option " + word + " (Core.exe --help lists them)";
      return out;
    }
    if (*option->value) {
      if (i + 1 >= argc) {
        out.error = word + " needs " + option->value;
        return out;
      }
      ++i;
      continue;
    }
    for (const auto& k : kInfo)
      if (out.info == Info::None && word == k.name) out.info = k.info;
  }
  return out;
}

std::string help_text() {
  std::string text =
      "usage: Core.exe [interactive options]      the demo: the plug-in, its window and a chat window\n"
      "       Core.exe --script                    the plug-in driven by JSON lines\n"
      "       Core.exe --onebot URL | --onebot-listen [HOST:]PORT [onebot options]\n"
      "                                            the plug-in serving a QQ account through OneBot v11\n"
      "       Core.exe --help | --version | --list-settings | --list-commands\n"
      "The run directory is the folder Core.exe was started from (links kept); the data is in its 幻枢/.\n";
  const char* mode = nullptr;
  for (const OptionDoc& o : kOptions) {
    if (!mode || std::strcmp(mode, o.mode) != 0) {
      mode = o.mode;
      text += *mode ? "\n" + std::string(mode) + " mode:\n" : "\n";
    }
    std::string left = std::string("  ") + o.name + (*o.value ? std::string(" ") + o.value : "");
    if (left.size() < 30) left.resize(30, ' ');
    else left += "  ";
    text += left + o.help + "\n";
  }
  return gbk_to_utf8(text);  // the literals are GBK
}

std::string version_text(const std::filesystem::path& plugin_file) {
  std::error_code ec;
  const bool present = std::filesystem::exists(plugin_file, ec);
  // The plug-in's descriptor as its info export returns it; the two are built and
  // shipped together, and no code of the library is run to ask it.
  return std::string("Core.exe ") + HS_HOST_VERSION + "\n" + u8(u8"幻枢.xx.dll ") + gbk_to_utf8(kDescriptor) +
         (present ? "" : u8(u8" (not found beside Core.exe)")) + "\n";
}

std::string info_text(Info info, const std::filesystem::path& plugin_file) {
  switch (info) {
    case Info::Help: return help_text();
    case Info::Version: return version_text(plugin_file);
    case Info::ListSettings: return settings_markdown();
    case Info::ListCommands: return commands_markdown();
    case Info::None: break;
  }
  return {};
}

}  // namespace hs::host
