// The HTTP client of the web-backed commands. Two request shapes, both returning the
// raw response body and an empty body on any failure (unreachable host, time-out,
// redirect loop, oversized answer); the HTTP status is not looked at:
//  - fetch: browser-like request (agent, the fixed header block, GET/POST/HEAD over
//    HTTP/1.1), used for the engines and services;
//  - plain_get: the simplest download of a URL (HTTP/1.0, "Accept: */*").
// Cookies set by responses are kept in a cookie file and sent again on later requests.
// Needs: libcurl (CurlWebClient); commands reach the client through Context::web.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "frame/context.h"
#include "base/gbk.h"

namespace hs {

// Methods of fetch; any other number is a GET.
inline constexpr int kGet = 0;
inline constexpr int kPost = 1;
inline constexpr int kHead = 2;

class WebClient {
 public:
  virtual ~WebClient() = default;
  // `post` is the form body of a POST, sent as its bytes; ignored for GET and HEAD.
  virtual std::string fetch(GbkView url, int method = kGet, GbkView post = "") = 0;
  virtual std::string plain_get(GbkView url) = 0;
};

// Bounds of one request, so that a silent or endless service cannot hold the
// host's thread: the platform's connect and receive time-outs, an overall cap,
// a cap on the body and on redirects.
struct WebLimits {
  std::chrono::milliseconds connect{60000};
  std::chrono::seconds stall{30};  // no byte received for this long ends the request
  std::chrono::milliseconds total{120000};
  size_t max_body = 32u << 20;
  long max_redirects = 10;
};

class CurlWebClient : public WebClient {
 public:
  explicit CurlWebClient(std::filesystem::path cookie_file, WebLimits limits = {});
  std::string fetch(GbkView url, int method = kGet, GbkView post = "") override;
  std::string plain_get(GbkView url) override;

 private:
  std::filesystem::path cookie_file_;
  WebLimits limits_;
};

// Where the production client keeps its cookies: the data directory.
std::filesystem::path web_cookie_file(const Context& ctx);

// Body of an answer taken as a text: up to its first zero byte.
Gbk body_text(const std::string& body);

}  // namespace hs
