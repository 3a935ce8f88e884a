// Everything a logic module may reach: the run directory, the seams, the INI store
// and the process-wide values (robot account, connected flag). One Context lives in
// the plug-in for its lifetime (built at the export layer); tests build their own
// from fakes. The seams below ContextSeams are required at construction; the optional
// ones are null until the module that provides them is wired.
#pragma once
#include <filesystem>

#include "base/files.h"
#include "base/gbk.h"
#include "base/ini_file.h"
#include "frame/host.h"
#include "frame/seams.h"

namespace hs {

class WebLookups;   // web/web_lookups.h
class HttpRequest;  // update/http_request.h
class Speech;       // reply/speech.h
class VoiceReply;   // reply/voice_reply.h
class Link;         // connection/link.h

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

struct Context {
  Context(std::filesystem::path dir, const ContextSeams& seams)
      : run_dir(std::move(dir)),
        host(&seams.host),
        clock(&seams.clock),
        pump(&seams.pump),
        random(&seams.random),
        view(&seams.view),
        process(&seams.process),
        ini(&seams.ini),
        files(&seams.files) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::filesystem::path run_dir;  // the host's directory (no trailing separator)
  Host* host = nullptr;
  Clock* clock = nullptr;
  Pump* pump = nullptr;
  Random* random = nullptr;
  ControlView* view = nullptr;
  Process* process = nullptr;
  IniStore* ini = nullptr;
  Files* files = nullptr;

  WebLookups* lookups = nullptr;  // web requests on the event loop
  HttpRequest* http_request = nullptr;
  VoiceReply* voice = nullptr;
  Speech* speech = nullptr;  // the speech SDK of the voice reply
  Link* link = nullptr;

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
