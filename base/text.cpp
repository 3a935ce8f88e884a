#include "base/text.h"

#include <limits>

#include "base/codepage.h"
#include "base/pattern.h"

namespace hs {
namespace {

constexpr GbkView kCrLf = "\r\n";

bool is_lead(char c) { return static_cast<unsigned char>(c) > 0x80; }

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `needle` stands at `pos` (a character start), comparing character by
// character: one-byte characters without regard to ASCII case, two-byte ones exactly,
// so a trail byte that happens to be a letter is never folded.
bool caseless_at(GbkView text, size_t pos, GbkView needle) {
  size_t i = 0;
  while (i < needle.size()) {
    if (pos >= text.size()) return false;
    size_t n = char_length(needle, i);
    if (char_length(text, pos) != n) return false;
    if (n == 1) {
      if (ascii_lower(text[pos]) != ascii_lower(needle[i])) return false;
    } else if (text.compare(pos, n, needle.substr(i, n)) != 0) {
      return false;
    }
    i += n;
    pos += n;
  }
  return true;
}

Gbk replace_caseless(GbkView text, GbkView from, GbkView to) {
  if (from.empty()) return Gbk(text);
  Gbk out;
  size_t pos = 0;
  while (pos < text.size()) {
    if (caseless_at(text, pos, from)) {
      out += to;
      pos += from.size();
    } else {
      size_t n = char_length(text, pos);
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace

size_t char_length(GbkView text, size_t pos) {
  return is_lead(text[pos]) && pos + 1 < text.size() ? 2 : 1;
}

size_t gbk_char_length(GbkView s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c >= 0x81 && c <= 0xFE && pos + 1 < s.size()) {
    unsigned char t = static_cast<unsigned char>(s[pos + 1]);
    if (t >= 0x40 && t <= 0xFE && t != 0x7F) return 2;
  }
  return 1;
}

size_t gbk_find(GbkView text, GbkView needle, size_t from) {
  if (needle.empty()) return from <= text.size() ? from : GbkView::npos;
  for (size_t pos = from; pos + needle.size() <= text.size(); pos += gbk_char_length(text, pos))
    if (text.compare(pos, needle.size(), needle) == 0) return pos;
  return GbkView::npos;
}

size_t find_text(GbkView text, GbkView needle, size_t from) {
  if (from > text.size()) return GbkView::npos;
  if (needle.empty()) return from;
  // Whole comparisons only where the first byte matches: a card scans its text many times.
  const char first = needle.front();
  for (size_t pos = from; pos + needle.size() <= text.size(); pos += char_length(text, pos))
    if (text[pos] == first && text.compare(pos, needle.size(), needle) == 0) return pos;
  return GbkView::npos;
}

bool contains_text(GbkView text, GbkView needle) {
  return find_text(text, needle) != GbkView::npos;
}

Gbk replace_all(GbkView text, GbkView from, GbkView to) {
  if (from.empty()) return Gbk(text);
  Gbk out;
  size_t start = 0;
  for (size_t hit; (hit = find_text(text, from, start)) != GbkView::npos;
       start = hit + from.size()) {
    out.append(text.substr(start, hit - start));
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

Gbk substitute_placeholders(GbkView templ, std::initializer_list<Placeholder> pairs) {
  return substitute_placeholders(templ, std::span<const Placeholder>(pairs.begin(), pairs.size()));
}

Gbk substitute_placeholders(GbkView templ, std::span<const Placeholder> pairs) {
  Gbk text(templ);
  for (const auto& [placeholder, value] : pairs) text = replace_caseless(text, placeholder, value);
  return text;
}

Gbk text_between(GbkView text, GbkView start, GbkView end) {
  const Gbk open = replace_all(start, "#引号", "\"");
  const Gbk close = replace_all(end, "#引号", "\"");
  size_t a = find_text(text, open);
  if (a == GbkView::npos) return {};
  a += open.size();
  size_t b = find_text(text, close, a);
  if (b == GbkView::npos) return {};
  return Gbk(text.substr(a, b - a));
}

Gbk tidy_line_breaks(GbkView text) {
  if (text.starts_with(kCrLf)) text.remove_prefix(kCrLf.size());
  if (text.ends_with(kCrLf)) text.remove_suffix(kCrLf.size());
  Pattern blank_lines;
  blank_lines.prepare("\\n\\s*\\r", text);
  return blank_lines.replace("");
}

std::vector<Gbk> split_chars(GbkView text) {
  std::vector<Gbk> chars;
  for (size_t pos = 0; pos < text.size();) {
    size_t n = char_length(text, pos);
    chars.emplace_back(text.substr(pos, n));
    pos += n;
  }
  return chars;
}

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
