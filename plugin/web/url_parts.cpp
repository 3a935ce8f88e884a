#include "web/url_parts.h"

#include "base/text.h"

namespace hs {
namespace {

// ASCII lower case that leaves every two-byte GBK character alone (a trail byte may
// lie in the A-Z range).
Gbk lower_ascii(GbkView text) {
  Gbk out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c > 0x80) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The host text between the scheme marker and the next "/", port still attached.
Gbk host_and_port(GbkView url) {
  Gbk u = lower_ascii(url);
  if (u.empty() || u.back() != '/') u += '/';
  GbkView marker = "https://";
  if (!u.starts_with("https://")) {
    marker = "http://";
    if (gbk_find(u, "http://") == GbkView::npos) u = "http://" + u;
  }
  size_t start = gbk_find(u, marker);
  if (start == GbkView::npos) return {};
  start += marker.size();
  size_t end = gbk_find(u, "/", start);
  if (end == GbkView::npos) return {};
  return u.substr(start, end - start);
}

}  // namespace

Gbk url_host(GbkView url) {
  Gbk host = host_and_port(url);
  size_t colon = host.find(':');
  return colon == Gbk::npos ? host : host.substr(0, colon);
}

int url_port(GbkView url) {
  Gbk host = host_and_port(url);
  size_t colon = host.rfind(':');
  if (colon == Gbk::npos) return lower_ascii(url).starts_with("https") ? 443 : 80;
  int64_t port = text_to_int(GbkView(host).substr(colon + 1));
  return port < 0 || port > 65535 ? 0 : static_cast<int>(port);
}

Gbk url_path(GbkView url) {
  Gbk host = url_host(url);
  Gbk lower = lower_ascii(url);
  // The host is looked for after the scheme, so a host that is also a piece of
  // "http" (a one-letter name) is not found inside the scheme.
  size_t from = 0;
  if (lower.starts_with("https://"))
    from = 8;
  else if (lower.starts_with("http://"))
    from = 7;
  size_t at = host.empty() ? from : gbk_find(lower, host, from);
  if (at == Gbk::npos) return "/";
  size_t slash = gbk_find(url, "/", at);
  return slash == GbkView::npos ? Gbk("/") : Gbk(url.substr(slash));
}

bool url_is_secure(GbkView url) { return lower_ascii(url.substr(0, 5)) == "https"; }

}  // namespace hs
