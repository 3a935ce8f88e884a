// The interactive mode of Core.exe (the default): prepares the run directory (demo
// settings when there are none), starts the reference game service on a free loopback
// port, starts the plug-in with its control window, and opens the chat window in which
// the operator speaks as a member and sees what the robot sends and the activity log.
// Every chat entry is also written to standard error as one JSON line
// ({"chat": {...}}, see interactive_chat.h), next to the plug-in's {"log": [...]} rows and
// {"service": {...}} once the service listens.
//   Core.exe [--group G | --private] [--member M] [--say TEXT]... [--screenshot PATH]
//   [--no-service]
// --group 私聊 or --private starts in a private chat with the member.
// --say types TEXT after start-up (each waits for the robot's answer, with a bound);
// --screenshot then saves PATH-window-N.png (the control window's pages) and
// PATH-chat.png and exits (status 0 when every picture was saved).
// Needs: a QApplication; the loaded plug-in; Message.DLL in the run directory.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "base/options.h"
#include "library/plugin_api.h"

namespace hs::host {

struct InteractiveOptions {
  std::string screenshot;        // PATH ("" = none)
  std::vector<std::string> say;  // lines typed after start-up (UTF-8)
  std::string group,
      member;  // the conversation chosen at start ("" = the demo's; group 私聊 = private)
  bool service = true;  // start the reference service
};

// Parses the interactive options (Qt has taken its own); false with the reason.
bool parse_interactive_options(int argc, char** argv, InteractiveOptions& out, std::string& error);
extern const char* const kInteractiveUsage;
// The interactive options (Core.exe's table takes them in).
std::span<const OptionSpec> interactive_option_table();

// Runs the mode until the operator closes the chat window (or, with --screenshot,
// until the pictures are saved); returns the exit status.
int run_interactive(const PluginApi& plugin, const InteractiveOptions& options);

}  // namespace hs::host
