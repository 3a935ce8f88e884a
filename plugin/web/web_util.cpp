#include "web/web_util.h"

#include "base/text.h"

namespace hs {

WebBody web_fetch(Context& ctx, GbkView url, int method, GbkView post) {
  return WebBody(ctx, {Gbk(url), method, std::string(post), false});
}

WebBody web_plain_get(Context& ctx, GbkView url) {
  return WebBody(ctx, {Gbk(url), kWebGet, "", true});
}

uint32_t random_below(Context& ctx, uint32_t n) {
  if (n == 0) return 0;
  uint32_t v = ctx.random.below(n);
  return v < n ? v : 0;
}

Gbk random_entry(Context& ctx, GbkView list) {
  std::vector<Gbk> entries = split(list, "|");
  if (entries.empty()) return {};
  return entries[random_below(ctx, static_cast<uint32_t>(entries.size()))];
}

std::string percent_bytes(GbkView text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

Gbk remove_word(GbkView text, GbkView word) { return replace_all(text, word, ""); }

}  // namespace hs
