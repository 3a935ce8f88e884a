// URL texts: the parts the web fetch connects with (addresses built from settings and
// from chat texts), percent-encoding of chat texts, and the decoding of the update page.
// Properties: the host is lower case and holds no "/"; the port is a port; the path
// starts with "/" and is a tail of the URL; decoding undoes any percent-encoding and
// never grows a text.
#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz_support.h"
#include "web/url_parts.h"
#ifdef HS_HAVE_UPDATE
#include "update/update_check.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  const std::string url(in.rest());

  const hs::Gbk host = hs::url_host(url);
  HS_FUZZ_CHECK(host.find('/') == std::string::npos, "the host holds a slash");
  const int port = hs::url_port(url);
  HS_FUZZ_CHECK(port >= 0 && port <= 65535, "no port number");
  const hs::Gbk path = hs::url_path(url);
  HS_FUZZ_CHECK(!path.empty() && path.front() == '/', "the path does not start with a slash");
  HS_FUZZ_CHECK(path == "/" || url.ends_with(path), "the path is not the URL's tail");
  hs::url_is_secure(url);

  const std::string encoded = hs::url_encode(url);
  HS_FUZZ_CHECK(encoded.find_first_not_of("%0123456789ABCDEF") == std::string::npos,
                "encoding left a byte as it is");
#ifdef HS_HAVE_UPDATE
  const std::string decoded = hs::url_decode(url);
  HS_FUZZ_CHECK(decoded.size() <= url.size(), "decoding grew the text");
  std::string every_byte;
  for (unsigned char c : url) {
    every_byte += '%';
    every_byte += "0123456789abcdef"[c >> 4];
    every_byte += "0123456789ABCDEF"[c & 15];
  }
  HS_FUZZ_CHECK(hs::url_decode(every_byte) == url, "decoding does not undo the encoding");
#endif
  return 0;
}
