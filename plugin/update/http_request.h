// The configurable HTTP request of the update check: method, body, cookies and their
// merge, extra header lines before a browser-like default set, redirects on or off,
// Basic credentials for server and proxy, a proxy, a time-out per phase; it gives
// back the body (converted when its HTML declares another character set), the status
// text or a numbered error text, the raw headers, the cookies set and the redirect
// location. Also the download of an address into a file.
// Requests and downloads run on the thread's event loop and never hold it: each call
// returns at once and its callback comes from the loop when the transfer has ended,
// so the host's events are served meanwhile. A transfer slower than a minimum rate for
// a while, or longer than a total bound, ends as failed.
// Needs: libcurl, iconv, Qt Core (the event loop, through CurlLoop).
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/gbk.h"
#include "frame/seams.h"
#include "net/curl_loop.h"
#include "net/http_rules.h"  // the redirect rule, shared with the web commands

namespace hs {

// Error texts of the status text; the numbers are part of the text (there is no 706).
inline constexpr const char* kHttpError700 = "700 当前系统不支持WinHttp服务!";
inline constexpr const char* kHttpError701 = "701 解析URL地址失败!";
inline constexpr const char* kHttpError702 = "702 创建WinHttp会话失败!";
inline constexpr const char* kHttpError703 = "703 创建WinHttp连接失败!";
inline constexpr const char* kHttpError704 = "704 创建WinHttp请求失败!";
inline constexpr const char* kHttpError705 = "705 设置超时时间失败!";
inline constexpr const char* kHttpError707 = "707 设置代理凭证失败!";
inline constexpr const char* kHttpError708 = "708 禁止自动设置Cookies失败!";
inline constexpr const char* kHttpError709 = "709 重定向设置失败!";
inline constexpr const char* kHttpError710 = "710 设置协议头失败!";
inline constexpr const char* kHttpError711 = "711 发送请求失败!";
inline constexpr const char* kHttpError712 = "712 服务器未响应!";
inline constexpr const char* kHttpError713 = "713 读取数据失败!";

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

// Bounds beyond the per-phase time-outs and the transfer bounds.
struct HttpLimits {
  int total_phases = 4;         // a request ends after this many phase time-outs in all
  size_t max_body = 32u << 20;  // larger answers fail as a read error
  int download_connect_s = 30;  // connecting for a download
  size_t max_download = 512u << 20;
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

// The request and the download as the update check needs them; the production one is
// CurlHttpRequest, tests may give their own.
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

// The request over libcurl's multi interface, driven by the thread's Qt event loop:
// the plug-in's one loop when given, else a loop of its own.
class CurlHttpRequest : public HttpRequest {
 public:
  explicit CurlHttpRequest(HttpLimits limits = {});
  explicit CurlHttpRequest(CurlLoop& loop, HttpLimits limits = {});
  // Ends the transfers still running; their callbacks are not called.
  ~CurlHttpRequest() override;

  void start_request(GbkView url, HttpRequestInput in, RequestDone done,
                     TransferBounds bounds = {}) override;
  void start_download(GbkView url, const std::filesystem::path& file, DownloadDone done,
                      TransferBounds bounds = {}) override;
  size_t active() const override;

 private:
  std::unique_ptr<CurlLoop> own_loop_;
  CurlLoop& loop_;
  HttpLimits limits_;
};

// The default header block after the extra headers (the table of default lines).
Gbk http_header_block(GbkView extra_headers, GbkView cookies);
// The merge of sent cookies with the cookies a response set.
Gbk merge_cookies(GbkView sent, GbkView returned);
// Cookies set in raw response headers, "a=1; b=2", and the redirect location.
void parse_response_headers(GbkView headers, Gbk& cookies, Gbk& location, Pump* pump = nullptr);
// The character-set step: the body converted from the charset its first 1024 bytes
// declare, or `result` unchanged.
Gbk convert_declared_charset(const Gbk& result, const std::string& raw_body);

}  // namespace hs
