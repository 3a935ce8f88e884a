#include "web/web_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "frame/config.h"
#include "web/url_parts.h"

namespace hs {
namespace {

constexpr const char* kFetchAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr const char* kPlainAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

void global_init_once() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

// Bytes a request line or header cannot carry as they are (controls, blanks, bytes
// above 0x7E, "#" which would end the path) are written as %XX; everything else,
// query separators included, goes out unchanged.
std::string wire_safe(GbkView text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The address curl connects to, rebuilt from the URL parts: scheme, host, port, path.
std::string request_url(GbkView url) {
  Gbk host = url_host(url);
  int port = url_port(url);
  if (host.empty() || port <= 0) return {};
  return std::string(url_is_secure(url) ? "https://" : "http://") + wire_safe(host) + ":" +
         std::to_string(port) + wire_safe(url_path(url));
}

struct Sink {
  std::string body;
  size_t max = 0;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > sink->max) return 0;  // too large: ends the transfer as failed
  sink->body.append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

SlistPtr header_list(std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = next;
  }
  return SlistPtr(list);
}

// Ends the transfer when the lookup is cancelled (the plug-in ending).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}

// Options every request shares: no proxy, http(s) only, redirects followed within
// bounds (http to https included, https never down to http), cookies from and to the
// cookie file, the time-outs and the body cap. There is no cache, so every request
// reaches the server.
void common_options(CURL* handle, GbkView asked, const std::string& url, const std::string& cookies,
                    const WebLimits& limits, Sink& sink, const std::atomic<bool>* cancel) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, url_redirect_schemes(asked));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, cookies.c_str());
  curl_easy_setopt(handle, CURLOPT_COOKIEJAR, cookies.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.min_rate);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, cancel);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, cancel ? 0L : 1L);
  sink.max = limits.max_body;
}

struct CauseRow {
  CURLcode code;
  const char* cause;
};
constexpr CauseRow kCauses[] = {
    {CURLE_COULDNT_CONNECT, "连接被拒绝"},
    {CURLE_COULDNT_RESOLVE_HOST, "域名无法解析"},
    {CURLE_COULDNT_RESOLVE_PROXY, "域名无法解析"},
    {CURLE_OPERATION_TIMEDOUT, "超时"},
    {CURLE_SSL_CONNECT_ERROR, "TLS错误"},
    {CURLE_PEER_FAILED_VERIFICATION, "TLS错误"},
    {CURLE_SSL_CERTPROBLEM, "TLS错误"},
    {CURLE_SSL_CIPHER, "TLS错误"},
    {CURLE_SSL_CACERT_BADFILE, "TLS错误"},
    {CURLE_SSL_ISSUER_ERROR, "TLS错误"},
    {CURLE_SEND_ERROR, "网络错误"},
    {CURLE_RECV_ERROR, "网络错误"},
    {CURLE_GOT_NOTHING, "网络错误"},
    {CURLE_PARTIAL_FILE, "网络错误"},
    {CURLE_WEIRD_SERVER_REPLY, "网络错误"},
    {CURLE_TOO_MANY_REDIRECTS, "网络错误"},
};

// scheme://host[:port] of a URL: no path, query or user part reaches the log.
Gbk site_of(GbkView url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == GbkView::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  GbkView site = url.substr(0, end == GbkView::npos ? url.size() : end);
  const size_t at = site.rfind('@');
  if (at != GbkView::npos && at >= start)
    return Gbk(site.substr(0, start)) + Gbk(site.substr(at + 1));
  return Gbk(site);
}

}  // namespace

Gbk network_cause(int curl_code) {
  for (const CauseRow& row : kCauses)
    if (row.code == curl_code) return row.cause;
  return {};
}

Gbk failure_row(const NetworkFailure& f) {
  return "网页请求失败：" + f.site + " " + f.cause +
         (f.detail.empty() ? Gbk() : "（" + f.detail + "）");
}

// The cookies of concurrent requests: one cookie store shared by every handle, so
// that reading and writing the cookie file happen under one lock.
struct CurlWebClient::Share {
  Share() : handle(curl_share_init()) {
    if (!handle) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, &mutex);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
  static void lock(CURL*, curl_lock_data, curl_lock_access, void* user) {
    static_cast<std::recursive_mutex*>(user)->lock();
  }
  static void unlock(CURL*, curl_lock_data, void* user) {
    static_cast<std::recursive_mutex*>(user)->unlock();
  }

  std::recursive_mutex mutex;
  CURLSH* handle;
};

CurlWebClient::CurlWebClient(std::filesystem::path cookie_file, WebLimits limits,
                             FailureReport report)
    : cookie_file_(std::move(cookie_file)), limits_(limits), report_(std::move(report)) {
  global_init_once();
  share_ = std::make_unique<Share>();
}

CurlWebClient::~CurlWebClient() = default;

std::string CurlWebClient::fetch(GbkView url, int method, GbkView post) {
  return perform({Gbk(url), method, std::string(post), false}, limits_);
}

std::string CurlWebClient::plain_get(GbkView url) {
  return perform({Gbk(url), kGet, "", true}, limits_);
}

std::string CurlWebClient::perform(const WebRequest& request, const WebLimits& limits,
                                   const std::atomic<bool>* cancel) {
  if (request.plain && request.url.empty()) return {};
  std::string target = request_url(request.url);
  if (target.empty()) return {};
  CurlPtr handle(curl_easy_init());
  if (!handle) return {};
  SlistPtr headers =
      request.plain ? header_list({"Accept: */*"})
                    : header_list({"Accept: */*", "Referer: " + wire_safe(request.url),
                                   "Accept-Language: zh-cn",
                                   "Content-Type: application/x-www-form-urlencoded", "Expect:"});
  if (!headers) return {};
  Sink sink;
  CURL* curl = handle.get();
  common_options(curl, request.url, target, cookie_file_.string(), limits, sink, cancel);
  if (share_->handle) curl_easy_setopt(curl, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.plain) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kPlainAgent);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kFetchAgent);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (request.method == kPost) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.post.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.post.c_str());
    } else if (request.method == kHead) {
      // A HEAD request carries no body in HTTP; the answer has none either.
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
  }
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    // A cancelled request is no network failure; the others tell the log why.
    const Gbk cause = network_cause(code);
    if (report_ && !cause.empty() && !(cancel && *cancel))
      report_({site_of(request.url), cause, curl_easy_strerror(code)});
    return {};
  }
  return std::move(sink.body);
}

std::filesystem::path web_cookie_file(const Context& ctx) {
  return data_path(ctx, "/幻枢/cookies.txt");
}

Gbk body_text(const std::string& body) { return body.substr(0, body.find('\0')); }

}  // namespace hs
