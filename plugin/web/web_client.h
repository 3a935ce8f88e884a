// The HTTP client of the web-backed commands. Two request shapes, both answering the
// raw response body and an empty body on any failure (unreachable host, time-out,
// redirect loop, oversized answer); the HTTP status is not looked at:
//  - fetch: browser-like request (agent, the fixed header block, GET/POST/HEAD over
//    HTTP/1.1), used for the engines and services;
//  - plain_get: the simplest download of a URL (HTTP/1.0, "Accept: */*").
// Requests run on the plug-in's curl loop (net/curl_loop.h) and are answered from the
// event loop; cookies set by responses are kept in a cookie file and sent again on
// later requests.
// Needs: libcurl and a running Qt event loop (CurlWebClient); commands reach the
// client through the web lookups (web/web_lookups.h).
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/gbk.h"
#include "frame/context.h"
#include "net/curl_loop.h"

class QObject;

namespace hs {

// Why a request got no answer, in words for the log: "连接被拒绝", "域名无法解析",
// "超时", "TLS错误", or "网络错误"; the library's own text follows in the detail.
struct NetworkFailure {
  Gbk site;  // scheme://host[:port]
  Gbk cause;
  std::string detail;  // the library's message (ASCII)
};
using FailureReport = std::function<void(const NetworkFailure&)>;

// The cause of a libcurl result code; "" for one that is no network failure (a body cap,
// a bad option), which is not reported.
Gbk network_cause(int curl_code);

// The activity log row of a failure: "网页请求失败：SITE CAUSE（DETAIL）".
Gbk failure_row(const NetworkFailure& f);

// The production client: every request a transfer on the curl loop given.
class CurlWebClient : public AsyncWeb {
 public:
  // `report` (null: none) hears, on the event thread, of each request that failed for
  // a network reason.
  CurlWebClient(CurlLoop& loop, std::filesystem::path cookie_file, FailureReport report = nullptr);
  // Ends the requests still running; their answers are dropped.
  ~CurlWebClient() override;
  CurlWebClient(const CurlWebClient&) = delete;
  CurlWebClient& operator=(const CurlWebClient&) = delete;
  void start(const WebRequest& request, const WebLimits& limits,
             std::function<void(std::string body)> done) override;
  // Requests started and not yet answered.
  size_t running() const;

 private:
  struct Share;
  CurlLoop& loop_;
  std::filesystem::path cookie_file_;
  std::unique_ptr<Share> share_;
  FailureReport report_;
  std::unique_ptr<QObject> later_;  // context of the answers given on the next loop turn
};

// Where the production client keeps its cookies: the data directory.
std::filesystem::path web_cookie_file(const Context& ctx);

// Body of an answer taken as a text: up to its first zero byte.
Gbk body_text(const std::string& body);

}  // namespace hs
