// The update page and the answers of the update check's HTTP request: the page's
// decoding and its entries, response headers (cookies, redirect location), cookie
// merges and the declared character set. Properties: an entry found is the text
// between its key and the next "END" on the page, and a public key is never taken
// from inside its internal twin.
#include <cstdint>
#include <string>

#include "base/codepage.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "update/http_request.h"
#include "update/update_check.h"

using hs::Gbk;
using hs::GbkView;

namespace {

constexpr const char* kKeys[] = {"当前版本号=", "下载地址=",     "校验=",     "签名=",
                                 "内部版本号=", "内部下载地址=", "内部校验=", "内部签名="};

void check_entry(const Gbk& page, GbkView key) {
  const Gbk value = hs::page_entry(page, key);
  if (value.empty()) return;
  const Gbk whole = Gbk(key) + value + "END";
  bool public_key = !key.starts_with("内部");
  bool found = false;
  for (size_t at = hs::gbk_find(page, whole); at != GbkView::npos;
       at = hs::gbk_find(page, whole, at + 1)) {
    const bool inside_internal = at >= 4 && GbkView(page).substr(at - 4, 4) == "内部";
    if (!public_key || !inside_internal) found = true;
  }
  HS_FUZZ_CHECK(found, "an entry that is not its key's text up to END");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  const uint8_t part = in.byte() % 3;
  const std::string bytes(in.rest());
  if (part == 0) {
    const Gbk page = hs::utf8_to_gbk(hs::url_decode(bytes));
    for (const char* key : kKeys) check_entry(page, key);
    for (const char* key : kKeys) check_entry(bytes, key);
    hs::is_update(hs::page_entry(page, kKeys[0]));
  } else if (part == 1) {
    Gbk cookies, location;
    hs::parse_response_headers(bytes, cookies, location);
    hs::merge_cookies(GbkView(bytes).substr(0, bytes.size() / 2), cookies);
    hs::merge_cookies(cookies, GbkView(bytes).substr(bytes.size() / 2));
    hs::http_header_block(bytes, cookies);
  } else {
    hs::convert_declared_charset(Gbk(bytes.substr(0, bytes.find('\0'))), bytes);
  }
  return 0;
}
