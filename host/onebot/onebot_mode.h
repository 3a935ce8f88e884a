// The host's OneBot mode: Core.exe serves the plug-in to a QQ account run by a OneBot
// v11 implementation. `--onebot URL` connects to the implementation's WebSocket,
// `--onebot-listen [HOST:]PORT` (host 127.0.0.1 unless given, port 0: any free one)
// takes its reverse WebSocket; `--onebot-timeout MS` bounds the wait for an action's
// answer and the opening handshake (default 10000), `--onebot-retry MS` is the first
// reconnection delay (default 1000, doubled up to a minute), `--onebot-ping MS` the
// keep-alive ping interval (default 15000). The access token is ONEBOT_ACCESS_TOKEN, else
// 服务/OneBot令牌 of 幻枢/config.ini, white space around it trimmed (noted); a token
// holding any other character no header may carry ends the start with status 78
// (EX_CONFIG); --onebot-listen refuses to start without one (status 2) unless
// --onebot-no-token is given. The plug-in acts as 基本配置/机器人QQ. The host's notes go
// to standard error as {"onebot": "…"} lines; the plug-in's window is opened (set) once
// info has run. SIGINT and SIGTERM end the mode, also while a call waits.
// Needs: the loaded plug-in, Message.DLL in the run directory, a QApplication.
#pragma once
#include <optional>
#include <span>
#include <string>

#include "base/options.h"

#include "library/plugin_api.h"

namespace hs::host::onebot {

struct ModeOptions {
  std::string url;                        // forward: the implementation's WebSocket
  std::string listen_host = "127.0.0.1";  // reverse: where to listen
  int listen_port = -1;                   // reverse: -1 when not asked for
  int timeout_ms = 10000;
  int retry_ms = 1000;
  int ping_ms = 15000;
  bool no_token = false;  // --onebot-listen may run without a token
};

// The OneBot options (Core.exe's table takes them in), and their help lines (UTF-8) for the
// usage text after a wrong one.
std::span<const OptionSpec> mode_option_table();
std::string mode_usage();

// The OneBot options of the command line; nullopt without any (the host runs another
// mode), and with `error` set when they are wrong.
std::optional<ModeOptions> parse_mode_options(int argc, char** argv, std::string& error);

// Runs the OneBot mode until the loop ends (SIGINT, SIGTERM, or the plug-in ends the
// process); the exit status.
int run_onebot(const PluginApi& plugin, const ModeOptions& options);

// Seconds from 1970-01-01 06:00:00 local time to the Unix epoch: what turns a Unix
// time into the host's last-speak time.
int64_t speak_epoch_shift();

}  // namespace hs::host::onebot
