// Everything a logic module may reach: the run directory, the seams, the INI store
// and the process-wide values (robot account, connected flag). One Context lives in
// the plug-in for its lifetime (built at the export layer); tests build their own
// from fakes. The seams of ContextSeams are required: references fixed at
// construction. The optional capabilities below them are pointers, each saying what
// its absence means.
#pragma once
#include <filesystem>

#include "base/files.h"
#include "base/gbk.h"
#include "base/ini_file.h"
#include "frame/host.h"
#include "frame/seams.h"

namespace hs {

class WebLookups;  // frame/lookups.h: the web commands' own scheduler on the event loop

// The seams a Context cannot be without, each living as long as the Context.
struct ContextSeams {
  Host& host;
  Clock& clock;
  Pump& pump;
  Random& random;
  ControlView& view;
  Process& process;
  IniStore& ini;
  Files& files;
};

// The required seams are the ContextSeams it is built with (ctx.host, ctx.files, ...).
struct Context : ContextSeams {
  Context(std::filesystem::path dir, const ContextSeams& seams)
      : ContextSeams(seams), run_dir(std::move(dir)) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::filesystem::path run_dir;  // the host's directory (no trailing separator)

  // Optional capabilities (null: not wired).
  WebLookups* lookups = nullptr;        // null: a web request answers "" at once (web_lookups.h)
  HttpRequest* http_request = nullptr;  // null: the update check does not run
  VoiceReply* voice = nullptr;          // null: a voice-mode reply sends nothing
  Speech* speech = nullptr;             // null: speaking gives no audio
  Link* link = nullptr;  // the game link, set once the control window connects; null: a
                         // game command is not forwarded

  // Process-wide values shared by the router, the link and the timers.
  Gbk robot;               // 基本配置/机器人QQ as read at the latest event
  bool connected = false;  // the link's connected flag
  Gbk last_audio_name;     // MD5 name of the latest synthesized audio (voice scratch files)
};

// One host event, texts copied (a null pointer reads as empty).
struct Event {
  Gbk robot;
  int32_t type = 0;
  int32_t subtype = 0;
  Gbk source, actor, target, message, extra;
  int32_t reserved = 0;
};

}  // namespace hs
