#include "web/web_client.h"

#include <curl/curl.h>

#include <QObject>
#include <QTimer>
#include <memory>

#include "frame/config.h"
#include "net/http_rules.h"
#include "web/url_parts.h"

namespace hs {
namespace {

constexpr const char* kFetchAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr const char* kPlainAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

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

// Options every request shares: no proxy, http(s) only, redirects followed within
// bounds (the one redirect rule), cookies from and to the cookie file, the time-outs
// and the body cap. There is no cache, so every request reaches the server.
void common_options(CURL* handle, const std::string& url, const std::string& cookies,
                    const WebLimits& limits, Sink& sink) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, http_redirect_schemes(url));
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

// The cookies of the requests in flight: one cookie store shared by every handle, so
// that each request sees what an earlier one set. Every handle runs on the event
// thread, so the store needs no lock.
struct CurlWebClient::Share {
  Share() : handle(curl_share_init()) {
    if (handle) curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
  CURLSH* handle;
};

namespace {

// One request and everything curl reads from while it runs.
struct WebJob {
  CurlEasy easy{curl_easy_init()};
  HeaderList headers;
  Sink sink;
};

// The handle of `request`, or null when the request cannot be made.
std::shared_ptr<WebJob> make_job(const WebRequest& request, const WebLimits& limits,
                                 const std::string& cookies, CURLSH* share) {
  if (request.plain && request.url.empty()) return nullptr;
  const std::string target = request_url(request.url);
  if (target.empty()) return nullptr;
  auto job = std::make_shared<WebJob>();
  if (!job->easy) return nullptr;
  job->headers =
      request.plain ? header_list({"Accept: */*"})
                    : header_list({"Accept: */*", "Referer: " + wire_safe(request.url),
                                   "Accept-Language: zh-cn",
                                   "Content-Type: application/x-www-form-urlencoded", "Expect:"});
  if (!job->headers) return nullptr;
  CURL* curl = job->easy.get();
  common_options(curl, target, cookies, limits, job->sink);
  if (share) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, job->headers.get());
  if (request.plain) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kPlainAgent);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kFetchAgent);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (request.method == kWebPost) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.post.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.post.c_str());
    } else if (request.method == kWebHead) {
      // A HEAD request carries no body in HTTP; the answer has none either.
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
  }
  return job;
}

}  // namespace

CurlWebClient::CurlWebClient(CurlLoop& loop, std::filesystem::path cookie_file,
                             FailureReport report)
    : loop_(loop),
      cookie_file_(std::move(cookie_file)),
      report_(std::move(report)),
      later_(std::make_unique<QObject>()) {
  curl_ready();
  share_ = std::make_unique<Share>();
}

CurlWebClient::~CurlWebClient() {
  loop_.cancel(this);  // before the cookie store the handles use
  later_.reset();      // drops the empty answers not given yet
}

size_t CurlWebClient::running() const { return loop_.running(this); }

void CurlWebClient::start(const WebRequest& request, const WebLimits& limits,
                          std::function<void(std::string body)> done) {
  std::shared_ptr<WebJob> job =
      curl_ready() ? make_job(request, limits, cookie_file_.string(), share_->handle) : nullptr;
  auto finish = [this, job, site = site_of(request.url), done](CURLcode code) {
    if (code != CURLE_OK) {
      // A failure for a network reason tells the log why; the answer is empty.
      const Gbk cause = network_cause(code);
      if (report_ && !cause.empty()) report_({site, cause, curl_easy_strerror(code)});
      return done({});
    }
    done(std::move(job->sink.body));
  };
  if (job && loop_.add(job->easy.get(), finish, this)) return;
  // Not sent at all: the empty answer comes on the next turn of the loop, as any other.
  QTimer::singleShot(0, later_.get(), [done] { done({}); });
}

std::filesystem::path web_cookie_file(const Context& ctx) {
  return data_path(ctx, "/幻枢/cookies.txt");
}

Gbk body_text(const std::string& body) { return body.substr(0, body.find('\0')); }

}  // namespace hs
