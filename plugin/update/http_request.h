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
// A download is written as it arrives, into a temporary file beside its target that is
// flushed and renamed over it at the end (plain POSIX calls: Files replaces whole
// contents only).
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

// Bounds beyond the per-phase time-outs and the transfer bounds.
struct HttpLimits {
  int total_phases = 4;         // a request ends after this many phase time-outs in all
  size_t max_body = 32u << 20;  // larger answers fail as a read error
  int download_connect_s = 30;  // connecting for a download
  size_t max_download = 512u << 20;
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
