// The small interfaces through which logic modules reach the outside world: message
// pump, control view and process control, which every Context has; and the optional
// capabilities a Context may have: the game link, the speech SDK, the voice reply, the
// web commands' client and the update check's HTTP request (the clock and the random source are base/clock.h and
// base/random.h, the host's functions frame/host.h).
// Production implementations are wired at the export layer; tests use fakes
// (tests/support/fakes.h).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/date_time.h"
#include "base/gbk.h"
#include "base/random.h"

namespace hs {

// "Process pending window messages" and waits that keep the loop running.
class Pump {
 public:
  virtual ~Pump() = default;
  virtual void process_pending() = 0;
  virtual void wait_ms(int ms) = 0;
};

// What the logic tells the control window. Every method has an empty default so a
// view that shows nothing (no window yet) needs no code.
class ControlView {
 public:
  virtual ~ControlView() = default;
  virtual void add_log_row(const Gbk& time, const Gbk& kind, const Gbk& source,
                           const Gbk& content) {}
  virtual void set_announcement(const Gbk& text) {}
  virtual void set_reconnect_enabled(bool enabled) {}
  virtual void load_settings() {}
  // Rows of the grant list "授权列表": group, switch word, expiry text.
  virtual void show_grant_list(const std::vector<std::vector<Gbk>>& rows) {}
  virtual void show_info_box(const Gbk& text) {}
  // Selects entry `index` of the reply-mode box "组合框1" (0 = "文本回复", 1 = "卡片回复").
  virtual void select_reply_mode(int index) {}
  virtual bool window_exists() const { return false; }
  // The plug-in's own view writes every log row to standard error and forwards
  // everything to the control window's view attached here (null: no window). The window
  // attaches its view on creation and detaches it on destruction.
  virtual void attach_window_view(ControlView* window) {}
  // The same for the web console's view (log rows, announcement, reconnect button).
  virtual void attach_console_view(ControlView* console) {}
};

// Starting and ending processes.
class Process {
 public:
  virtual ~Process() = default;
  // Starts `program` with `args` directly (no shell). With wait: returns the exit status,
  // else 0 once started; -1 when it could not be started.
  virtual int start(const std::string& program, const std::vector<std::string>& args,
                    bool wait) = 0;
  // Ends the own (host) process.
  virtual void exit_host(int status) = 0;
};

struct Context;

// The cloud link as the chat commands see it: send one command message. Implemented by
// the connection's ServiceLink (connection/service_link.h) over the transport seam.
class Link {
 public:
  virtual ~Link() = default;
  // Logs the "输出" row and sends command|sender|group[|argument] enciphered; the
  // argument field is left out when empty. Does not look at the connected flag.
  virtual void send_command(const Gbk& command, const Gbk& sender, const Gbk& group,
                            const Gbk& argument) = 0;
};

// The speech-synthesis SDK: its six calls in the SDK's own order (log in, begin a
// session with the voice settings, put the text, take the audio chunk by chunk until the
// status is kSpeechComplete, end the session, log out). The voice reply drives it;
// tests use a fake with deterministic audio.
inline constexpr int kSpeechComplete = 2;  // synthesis status: all audio handed out

class Speech {
 public:
  virtual ~Speech() = default;
  virtual int init(const Gbk& login) = 0;
  // The session handle, empty when none was opened (`error` then says why).
  virtual Gbk session_begin(const Gbk& settings, int& error) = 0;
  // The whole text, its byte length as the length.
  virtual int text_put(const Gbk& session, const Gbk& text) = 0;
  // The next chunk, valid until the next call; null or `length` 0 when there is none.
  virtual const void* audio_get(const Gbk& session, uint32_t& length, int& status, int& error) = 0;
  virtual int session_end(const Gbk& session, const Gbk& hints) = 0;
  virtual int fini() = 0;
};

// The voice branch of the reply in the configured mode: speak the content and send it
// as a voice message. Implemented by the voice module (reply/voice.h).
class VoiceReply {
 public:
  virtual ~VoiceReply() = default;
  virtual void reply(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                     const Gbk& group, const Gbk& target, const Gbk& content) = 0;
};

struct HttpRequestInput {
  int method = 0;    // 0 GET, 1 POST, 2 HEAD, 3 PUT; any other value GET
  std::string body;  // sent unchanged
  Gbk cookies;       // sent as "Cookie: "; with merge_cookies replaced by the merge afterwards
  bool merge_cookies = false;
  Gbk extra_headers;  // lines separated by CR LF, sent before the defaults
  bool no_redirect = false;
  Gbk server_user, server_password;  // Basic, used when both are non-empty
  Gbk proxy;                         // "host:port"; empty: direct
  Gbk proxy_user, proxy_password;    // Basic, used when both are non-empty
  int timeout_s = 0;                 // per phase; 0 or less: 30 s
};

struct HttpRequestOutput {
  Gbk result;       // body up to its first zero byte, after the character-set step
  Gbk status_text;  // "200 OK", or a numbered error text
  Gbk headers;      // raw response headers, lines ending in CR LF
  Gbk cookies;      // cookies set by the response, "a=1; b=2"
  Gbk location;     // value of a "Location: " header
  std::string raw_body;
};

// How slow and how long a transfer may be: below `min_rate` bytes per second for
// `min_rate_s` seconds, or longer than `total_s` seconds in all, ends it.
struct TransferBounds {
  long min_rate = 1024;
  long min_rate_s = 30;
  long total_s = 1800;
};

// How a download ended: ok, or why not (a GBK text for the activity log).
struct DownloadResult {
  bool ok = false;
  Gbk reason;
};

// The request and the download as the update check needs them (the configurable
// request, update/http_request.h); the production one is CurlHttpRequest, tests may
// give their own.
class HttpRequest {
 public:
  using RequestDone = std::function<void(HttpRequestInput& in, HttpRequestOutput& out)>;
  using DownloadDone = std::function<void(const DownloadResult& result)>;

  virtual ~HttpRequest() = default;
  // The request; `done` gets the inputs back (cookies merged when asked) and the
  // outputs. A failure found before anything is sent (a bad URL or header) is
  // answered before this returns. Per phase the request's own time-out holds; the
  // minimum rate and the total bound of `bounds` hold as well.
  virtual void start_request(GbkView url, HttpRequestInput in, RequestDone done,
                             TransferBounds bounds = {}) = 0;
  // Saves the body of a successful (2xx) answer as `file`, replacing it only when the
  // whole body arrived; redirects are followed.
  virtual void start_download(GbkView url, const std::filesystem::path& file, DownloadDone done,
                              TransferBounds bounds = {}) = 0;
  // Requests and downloads started and not yet answered.
  virtual size_t active() const = 0;
};

// Methods of fetch; any other number is a GET.
inline constexpr int kWebGet = 0;
inline constexpr int kWebPost = 1;
inline constexpr int kWebHead = 2;

// One request of either shape, as a command makes it.
struct WebRequest {
  Gbk url;
  int method = kWebGet;   // fetch only
  std::string post;    // fetch only: the form body of a POST
  bool plain = false;  // plain_get instead of fetch
};

// Bounds of one request, so that a silent, slow or endless service cannot hold a
// lookup for long: connect time-out, a minimum rate over a window, an overall cap,
// a cap on the body and on redirects.
struct WebLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::seconds stall{10};  // fewer than min_rate bytes a second for this long ends it
  std::chrono::milliseconds total{30000};
  long min_rate = 1;  // bytes per second
  size_t max_body = 32u << 20;
  long max_redirects = 10;
};

// The web commands' client (the production one is web/web_client.h): runs requests
// while the event loop serves other events. `done` runs later on the event thread with
// the body ("" on any failure), never before start returns; when the client ends first,
// answers still due are dropped and `done` is never called.
class AsyncWeb {
 public:
  virtual ~AsyncWeb() = default;
  virtual void start(const WebRequest& request, const WebLimits& limits,
                     std::function<void(std::string body)> done) = 0;
};

}  // namespace hs
