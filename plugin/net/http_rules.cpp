#include "net/http_rules.h"

namespace hs {

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

const char* http_redirect_schemes(GbkView url) {
  constexpr GbkView kSecure = "https://";
  bool secure = url.size() >= kSecure.size();
  for (size_t i = 0; secure && i < kSecure.size(); ++i) {
    const char c = url[i];
    secure = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kSecure[i];
  }
  return secure ? "https" : "http,https";
}

HeaderList header_list(const std::vector<std::string>& lines) {
  HeaderList list;
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return nullptr;
    static_cast<void>(list.release());  // the same list, now reached through `next`
    list.reset(next);
  }
  return list;
}

}  // namespace hs
