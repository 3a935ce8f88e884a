#include "update/http_request.h"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "base/pattern.h"
#include "base/text.h"
#include "net/curl_loop.h"

namespace hs {
namespace {

constexpr int kDefaultTimeoutS = 30;
constexpr size_t kCharsetWindow = 1024;

struct DefaultHeader {
  const char* marker;
  const char* line;
  bool ignore_case;
};
constexpr DefaultHeader kDefaultHeaders[] = {
    {"User-Agent: ",
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n",
     true},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n", true},
    {"Accept-Encoding: ", "Accept-Encoding: gbk, GB2312\r\n", true},
    {"Accept-Language: ", "Accept-Language: zh-cn\r\n", true},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded\r\n", false},
    {"Cache-Control: ", "Cache-Control: no-cache\r\n", true},
};

constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "PUT"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(GbkView s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool contains(GbkView hay, GbkView needle, bool ignore_case) {
  if (!ignore_case) return gbk_find(hay, needle) != GbkView::npos;
  return gbk_find(ascii_lower(hay), ascii_lower(needle)) != GbkView::npos;
}

bool starts_with_nocase(GbkView s, GbkView prefix) {
  return s.size() >= prefix.size() &&
         ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

GbkView trim_spaces(GbkView s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Lines of a block separated by CR LF (a lone LF ends a line too).
std::vector<Gbk> lines_of(GbkView block) {
  std::vector<Gbk> lines;
  size_t pos = 0;
  while (pos <= block.size()) {
    size_t nl = block.find('\n', pos);
    size_t end = nl == GbkView::npos ? block.size() : nl;
    GbkView line = block.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == GbkView::npos) break;
    pos = nl + 1;
  }
  return lines;
}

bool token_char(char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  unsigned char u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && kSeparators.find(c) == std::string_view::npos;
}

// The header block as curl header lines: every line "Name: value" with a valid
// name; a later line of the same name replaces the earlier one (add-or-replace).
// False for a line that is no header.
bool header_lines(GbkView block, std::vector<std::string>& out) {
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case name, line
  for (const Gbk& line : lines_of(block)) {
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == 0 || colon == Gbk::npos) return false;
    for (size_t i = 0; i < colon; ++i)
      if (!token_char(line[i])) return false;
    std::string name = ascii_lower(GbkView(line).substr(0, colon));
    bool replaced = false;
    for (auto& [n, l] : headers)
      if (n == name) {
        l = line;
        replaced = true;
      }
    if (!replaced) headers.emplace_back(name, line);
  }
  for (auto& [n, l] : headers) out.push_back(l);
  return true;
}

// Percent-escapes what a URL may not hold as it is (bytes above 127, blanks and
// control characters), so the URL parser sees the text the caller meant.
std::string escape_url(const std::string& utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    if (c <= 32 || c >= 127) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Parses an http or https URL; null when it is none. `secure` tells https.
std::unique_ptr<CURLU, UrlDeleter> parse_url(GbkView url, bool* secure = nullptr) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return nullptr;
  std::string text = escape_url(gbk_to_utf8(url));
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
            (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
  if (ok && secure) *secure = std::string_view(scheme) == "https";
  curl_free(scheme);
  curl_free(host);
  return ok ? std::move(u) : nullptr;
}

// What one transfer saw, for the response outputs and for telling the phase a
// failure happened in.
struct Transfer {
  std::string headers;  // of the latest response
  bool header_started = false;
  bool headers_done = false;
  bool request_sent = false;
  std::string body;
  size_t max_body = 0;
  FILE* file = nullptr;  // downloads write here instead of into body
  size_t written = 0;
  CURL* easy = nullptr;
  std::optional<bool> began_on_loopback_http;  // known at the first connection
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->written + len > t->max_body) return 0;  // too large: ends as a read error
  t->written += len;
  if (t->file) return std::fwrite(data, 1, len, t->file) == len ? len : 0;
  t->body.append(data, len);
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {  // a new response (after an interim one or a redirect)
    t->headers.clear();
    t->headers_done = false;
  }
  t->header_started = true;
  t->headers.append(line);
  if (line == "\r\n" || line == "\n") t->headers_done = true;
  return size * n;
}

int on_debug(CURL*, curl_infotype type, char*, size_t, void* user) {
  if (type == CURLINFO_HEADER_OUT) static_cast<Transfer*>(user)->request_sent = true;
  return 0;
}

bool is_loopback_address(const curl_sockaddr& a) {
  if (a.family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a.addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a.family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&a.addr);
    if (IN6_IS_ADDR_LOOPBACK(&in->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in->sin6_addr) && in->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Opens each connection of a transfer. The redirect rule beyond the schemes: a transfer
// that began on plain http on this machine never goes on to plain http elsewhere (a
// loopback page redirected off the machine would be read in the clear); https stays
// open to it. Checked on the address connected to, so no host name can hide it.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  char* url = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
  const bool plain = url && ascii_lower(std::string(url).substr(0, 7)) == "http://";
  const bool loopback = is_loopback_address(*address);
  if (!t->began_on_loopback_http)
    t->began_on_loopback_http = plain && loopback;
  else if (*t->began_on_loopback_http && plain && !loopback)
    return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void watch(CURL* c, Transfer& t) {
  t.easy = c;
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds on_debug only
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
}

// Connecting may take `connect_s`; a transfer below `min_rate` bytes per second for
// `min_rate_s` seconds, or longer than `total_s` in all, ends.
bool set_timeouts(CURL* c, long connect_s, long min_rate, long min_rate_s, long total_s) {
  return curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::max(1L, connect_s)) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, min_rate)) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, min_rate_s)) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_TIMEOUT, std::max(1L, total_s)) == CURLE_OK;
}

// The error text of a failed transfer, by how far it got.
const char* failure_text(CURLcode rc, const Transfer& t) {
  if (rc == CURLE_TOO_MANY_REDIRECTS) return kHttpError712;
  if (t.headers_done) return kHttpError713;
  if (t.header_started || t.request_sent) return kHttpError712;
  return kHttpError711;
}

// Converts `bytes` from `charset` to GBK; false when iconv does not know it.
bool convert_from(const std::string& bytes, const std::string& charset, Gbk& out) {
  std::string lc = ascii_lower(charset);
  if (lc == "utf-8" || lc == "utf8") {
    out = utf8_to_gbk(bytes);
    return true;
  }
  iconv_t cd = iconv_open("CP936", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  char buf[4096];
  size_t pos = 0;
  while (pos < bytes.size()) {
    char* ip = const_cast<char*>(bytes.data() + pos);
    size_t il = bytes.size() - pos;
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, op - buf);
    pos = bytes.size() - il;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    out += '?';
    if (errno == EINVAL) break;  // cut short at the end
    ++pos;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return true;
}

Gbk up_to_zero(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace

Gbk http_header_block(GbkView extra_headers, GbkView cookies) {
  Gbk block(extra_headers);
  if (!block.empty()) block += "\r\n";
  for (const auto& h : kDefaultHeaders)
    if (!contains(block, h.marker, h.ignore_case)) block += h.line;
  if (!cookies.empty() && !contains(block, "Cookie: ", true))
    block += "Cookie: " + Gbk(cookies) + "\r\n";
  return block;
}

void parse_response_headers(GbkView headers, Gbk& cookies, Gbk& location, Pump* pump) {
  // Every spelling of the cookie header is read as "Set-Cookie".
  Gbk text(headers);
  const std::string lc = ascii_lower(text);
  for (size_t p = 0; (p = lc.find("set-cookie", p)) != std::string::npos; p += 10)
    text.replace(p, 10, "Set-Cookie");
  cookies.clear();
  for (const Gbk& line : lines_of(text)) {
    size_t at = gbk_find(line, "Set-Cookie");
    if (at != Gbk::npos) {
      Gbk cookie;
      size_t semi = gbk_find(line, ";");
      if (semi == Gbk::npos) {
        cookie = line;
        for (size_t p; (p = gbk_find(cookie, "Set-Cookie:")) != Gbk::npos;) cookie.erase(p, 11);
      } else {
        size_t start = gbk_find(line, "Set-Cookie:");
        start = start == Gbk::npos ? 0 : start + 11;
        size_t end = gbk_find(line, ";", start);
        cookie = line.substr(start, end == Gbk::npos ? Gbk::npos : end - start);
      }
      GbkView trimmed = trim_spaces(cookie);
      if (!trimmed.empty()) cookies += Gbk(trimmed) + "; ";
    }
    if (starts_with_nocase(line, "Location: ")) location = line.substr(10);
    if (pump) pump->process_pending();
  }
  if (cookies.size() >= 2) cookies.resize(cookies.size() - 2);
}

Gbk merge_cookies(GbkView sent, GbkView returned) {
  auto no_spaces = [](GbkView s) {
    Gbk out;
    for (char c : s)
      if (c != ' ') out += c;
    return out;
  };
  auto name_of = [](const Gbk& item) {
    size_t eq = item.find('=');
    return Gbk(trim_spaces(eq == Gbk::npos ? GbkView(item) : GbkView(item).substr(0, eq)));
  };
  std::vector<Gbk> fresh = split(no_spaces(returned), ";");
  std::vector<Gbk> old = split(no_spaces(sent), ";");
  std::set<Gbk> fresh_names;
  for (const Gbk& item : fresh) fresh_names.insert(name_of(item));
  std::vector<Gbk> items = fresh;
  for (const Gbk& item : old)
    if (!fresh_names.count(name_of(item))) items.push_back(item);
  Gbk out;
  std::set<Gbk> seen;
  static constexpr GbkView kDeleted = "=deleted";
  for (const Gbk& item : items) {
    if (item.empty() || (item.size() >= kDeleted.size() &&
                         GbkView(item).substr(item.size() - kDeleted.size()) == kDeleted))
      continue;
    if (!seen.insert(item).second) continue;
    if (!out.empty()) out += "; ";
    out += item;
  }
  return out;
}

Gbk convert_declared_charset(const Gbk& result, const std::string& raw_body) {
  Pattern p;
  if (!p.prepare("<meta.+?charset=[^\\w]?([-\\w]+)", GbkView(result).substr(0, kCharsetWindow)))
    return result;
  Gbk charset = p.sub_match_text(1, 1);
  if (charset.empty() || charset == "gbk" || charset == "gb2312") return result;
  Gbk converted;
  if (!convert_from(raw_body, charset, converted)) return result;
  return up_to_zero(converted);
}

namespace {

// One transfer and everything curl reads from while it runs.
struct HttpJob {
  std::unique_ptr<CURL, CurlDeleter> easy{curl_easy_init()};
  std::unique_ptr<CURLU, UrlDeleter> url;
  HeaderList headers;
  Transfer t;
  // A download's temporary file beside its target.
  std::string tmp;
  int fd = -1;
  ~HttpJob() {
    if (t.file) std::fclose(t.file);
    if (!tmp.empty()) ::unlink(tmp.c_str());
  }
};

struct FailureReason {
  CURLcode code;
  const char* text;
};
constexpr FailureReason kFailureReasons[] = {
    {CURLE_URL_MALFORMAT, "地址无效"},
    {CURLE_UNSUPPORTED_PROTOCOL, "地址无效"},
    {CURLE_COULDNT_RESOLVE_HOST, "无法解析主机"},
    {CURLE_COULDNT_CONNECT, "无法连接"},
    {CURLE_GOT_NOTHING, "服务器未应答"},
    {CURLE_RECV_ERROR, "接收中断"},
    {CURLE_PARTIAL_FILE, "接收中断"},
    {CURLE_TOO_MANY_REDIRECTS, "重定向过多"},
    {CURLE_SSL_CONNECT_ERROR, "安全连接失败"},
    {CURLE_PEER_FAILED_VERIFICATION, "服务器证书无效"},
};

// Why a download failed, for the activity log.
Gbk download_failure(CURLcode rc, CURL* c, const HttpJob& job, const TransferBounds& bounds,
                     size_t max_download) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK || rc == CURLE_HTTP_RETURNED_ERROR) return "HTTP " + std::to_string(status);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    double seconds = 0;
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME, &seconds);
    if (seconds + 1 >= static_cast<double>(bounds.total_s))
      return "超过总时限" + std::to_string(bounds.total_s) + "秒";
    if (!job.t.request_sent) return "连接超时";
    return "低于最低速率" + std::to_string(bounds.min_rate) + "字节/秒达" +
           std::to_string(bounds.min_rate_s) + "秒";
  }
  if (rc == CURLE_WRITE_ERROR) return job.t.written >= max_download ? "文件过大" : "写入失败";
  for (const auto& r : kFailureReasons)
    if (r.code == rc) return r.text;
  return "传输失败(" + std::to_string(static_cast<int>(rc)) + ")";
}

}  // namespace

CurlHttpRequest::CurlHttpRequest(HttpLimits limits)
    : own_loop_(std::make_unique<CurlLoop>()), loop_(*own_loop_), limits_(limits) {}

CurlHttpRequest::CurlHttpRequest(CurlLoop& loop, HttpLimits limits)
    : loop_(loop), limits_(limits) {}

CurlHttpRequest::~CurlHttpRequest() { loop_.cancel(this); }

size_t CurlHttpRequest::active() const { return loop_.running(this); }

void CurlHttpRequest::start_request(GbkView url, HttpRequestInput in, RequestDone done,
                                    TransferBounds bounds) {
  auto out = std::make_shared<HttpRequestOutput>();
  auto fail = [&](const char* text) {
    out->status_text = text;
    done(in, *out);
  };
  if (!curl_ready()) return fail(kHttpError700);
  auto job = std::make_shared<HttpJob>();
  job->url = parse_url(url);
  if (!job->url) return fail(kHttpError701);
  if (!job->easy) return fail(kHttpError702);
  CURL* c = job->easy.get();
  if (curl_easy_setopt(c, CURLOPT_CURLU, job->url.get()) != CURLE_OK) return fail(kHttpError703);

  // Proxy: named, or none at all (the environment's proxy settings are not used).
  const std::string proxy = in.proxy.empty() ? "" : "http://" + gbk_to_utf8(in.proxy);
  if (curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str()) != CURLE_OK) return fail(kHttpError703);

  const int method = in.method >= 0 && in.method <= 3 ? in.method : 0;
  CURLcode set = CURLE_OK;
  if (method == 2) {
    set = curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == 0 && in.body.empty()) {
    set = curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (set == CURLE_OK)
      set =
          curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(in.body.size()));
    if (set == CURLE_OK) set = curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, in.body.data());
    if (set == CURLE_OK && method != 1)
      set = curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, kMethods[method]);
  }
  if (set != CURLE_OK) return fail(kHttpError704);

  const long timeout = in.timeout_s >= 1 ? in.timeout_s : kDefaultTimeoutS;
  if (!set_timeouts(c, 2 * timeout, bounds.min_rate, std::min(timeout, bounds.min_rate_s),
                    std::min(timeout * limits_.total_phases, bounds.total_s)))
    return fail(kHttpError705);

  bool credentials = true;
  if (!in.server_user.empty() && !in.server_password.empty()) {
    const std::string user = gbk_to_utf8(in.server_user),
                      password = gbk_to_utf8(in.server_password);
    credentials =
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str()) == CURLE_OK;
  }
  if (credentials && !in.proxy_user.empty() && !in.proxy_password.empty()) {
    const std::string user = gbk_to_utf8(in.proxy_user), password = gbk_to_utf8(in.proxy_password);
    credentials =
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, user.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, password.c_str()) == CURLE_OK;
  }
  if (!credentials) return fail(kHttpError707);

  // Without merging, no cookie engine: nothing is stored or sent but the given cookies.
  // With merging, an engine private to this request carries cookies across its redirects.
  if (in.merge_cookies && curl_easy_setopt(c, CURLOPT_COOKIEFILE, "") != CURLE_OK)
    return fail(kHttpError708);

  if (curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, in.no_redirect ? 0L : 1L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) != CURLE_OK)
    return fail(kHttpError709);

  std::vector<std::string> lines;
  if (!header_lines(http_header_block(in.extra_headers, in.cookies), lines))
    return fail(kHttpError710);
  lines.push_back("Expect:");  // no "100 continue" round trip before a body
  job->headers = header_list(lines);
  if (!job->headers || curl_easy_setopt(c, CURLOPT_HTTPHEADER, job->headers.get()) != CURLE_OK)
    return fail(kHttpError710);

  job->t.max_body = limits_.max_body;
  watch(c, job->t);
  if (curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, http_redirect_schemes(url)) != CURLE_OK)
    return fail(kHttpError709);

  auto finish = [job, out, in, done](CURLcode rc) mutable {
    Transfer& t = job->t;
    if (rc != CURLE_OK && !t.headers_done) {
      out->status_text = failure_text(rc, t);
      return done(in, *out);
    }
    // The response (also after a failed body read: what arrived is given back). Once the
    // headers were read the status text is their status line, a failed body read included.
    out->headers = t.headers;
    const Gbk first_line = out->headers.substr(0, out->headers.find("\r\n"));
    out->status_text = first_line.size() > 9 ? first_line.substr(9) : Gbk();
    parse_response_headers(out->headers, out->cookies, out->location);
    out->raw_body = std::move(t.body);
    out->result = up_to_zero(out->raw_body);
    if (in.merge_cookies) in.cookies = merge_cookies(in.cookies, out->cookies);
    out->result = convert_declared_charset(out->result, out->raw_body);
    done(in, *out);
  };
  if (!loop_.add(c, finish, this)) fail(kHttpError711);
}

void CurlHttpRequest::start_download(GbkView url, const std::filesystem::path& file,
                                     DownloadDone done, TransferBounds bounds) {
  auto fail = [&](Gbk reason) { done(DownloadResult{false, std::move(reason)}); };
  if (!curl_ready()) return fail("无网络组件");
  auto job = std::make_shared<HttpJob>();
  job->url = parse_url(url);
  if (!job->url) return fail("地址无效");
  if (!job->easy) return fail("无网络组件");
  CURL* c = job->easy.get();

  std::filesystem::path dir = file.parent_path();
  std::string tmpl = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  job->fd = ::mkstemp(tmpl.data());
  if (job->fd < 0) return fail("无法写入" + utf8_to_gbk(dir.string()));
  job->tmp = tmpl;
  job->t.file = ::fdopen(job->fd, "wb");
  if (!job->t.file) {
    ::close(job->fd);
    return fail("无法写入" + utf8_to_gbk(dir.string()));
  }

  job->t.max_body = limits_.max_download;
  watch(c, job->t);
  std::string agent(kDefaultHeaders[0].line);
  agent.resize(agent.size() - 2);  // without its CR LF
  job->headers = header_list({agent});
  bool ok = job->headers && curl_easy_setopt(c, CURLOPT_CURLU, job->url.get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, job->headers.get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
            set_timeouts(c, limits_.download_connect_s, bounds.min_rate, bounds.min_rate_s,
                         bounds.total_s);
  if (!ok) return fail("无网络组件");

  const size_t max_download = limits_.max_download;
  auto finish = [job, file, done, bounds, max_download](CURLcode rc) {
    CURL* c = job->easy.get();
    long status = 0;
    const bool fetched = rc == CURLE_OK &&
                         curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                         status >= 200 && status < 300;
    Gbk reason = fetched ? Gbk() : download_failure(rc, c, *job, bounds, max_download);
    FILE* out = job->t.file;
    job->t.file = nullptr;
    bool saved = std::fflush(out) == 0 && ::fsync(job->fd) == 0;
    saved = std::fclose(out) == 0 && saved;
    if (fetched && saved && ::rename(job->tmp.c_str(), file.c_str()) == 0) {
      job->tmp.clear();
      return done(DownloadResult{true, {}});
    }
    done(DownloadResult{false, fetched ? Gbk("写入失败") : reason});
  };
  if (!loop_.add(c, finish, this)) fail("无网络组件");
}

}  // namespace hs
