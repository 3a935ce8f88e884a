#include "base/text_util.h"

#include <limits>

#include "base/codepage.h"

namespace hs {
namespace {

// Bytes taken by the GBK character at `pos`: two for a lead byte with a trail byte.
size_t gbk_char_length(GbkView s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c >= 0x81 && c <= 0xFE && pos + 1 < s.size()) {
    unsigned char t = static_cast<unsigned char>(s[pos + 1]);
    if (t >= 0x40 && t <= 0xFE && t != 0x7F) return 2;
  }
  return 1;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

Gbk digit_filter(GbkView text) {
  // Digits are below every GBK trail byte, so a byte scan sees only real digits.
  Gbk out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string url_encode(GbkView text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : gbk_to_utf8(text)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

int64_t text_to_int(GbkView text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int d = text[i] - '0';
    if (!negative) {
      if (value > (kMax - d) / 10) return kMax;
      value = value * 10 + d;
    } else {
      if (value < (kMin + d) / 10) return kMin;
      value = value * 10 - d;
    }
  }
  return value;
}

size_t gbk_find(GbkView text, GbkView needle, size_t from) {
  if (needle.empty()) return from <= text.size() ? from : GbkView::npos;
  for (size_t pos = from; pos + needle.size() <= text.size(); pos += gbk_char_length(text, pos))
    if (text.compare(pos, needle.size(), needle) == 0) return pos;
  return GbkView::npos;
}

std::vector<Gbk> split(GbkView text, GbkView sep) {
  std::vector<Gbk> parts;
  if (sep.empty()) {
    if (!text.empty()) parts.emplace_back(text);
    return parts;
  }
  size_t start = 0;
  for (size_t hit; (hit = gbk_find(text, sep, start)) != GbkView::npos; start = hit + sep.size())
    parts.emplace_back(text.substr(start, hit - start));
  if (start < text.size()) parts.emplace_back(text.substr(start));
  return parts;
}

bool is_decimal_number(GbkView text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace hs
