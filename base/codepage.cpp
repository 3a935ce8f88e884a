#include "base/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "base/codepage_detail.h"

namespace hs {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The double-byte half of code page 936, read once from iconv's CP936 table:
// index (lead - 0x81) * 192 + (trail - 0x40) -> code point, 0 when unmapped.
struct GbkTable {
  std::array<char32_t, 126 * 192> to_unicode{};
};

const GbkTable& gbk_table() {
  static GbkTable table;
  static std::once_flag once;
  std::call_once(once, [] {
    iconv_t cd = iconv_open("UTF-32LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        unsigned char out[8];
        char* ip = in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 2, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 4)
          continue;
        table.to_unicode[(lead - 0x81) * 192 + (trail - 0x40)] =
            out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
      }
    }
    iconv_close(cd);
  });
  return table;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// Length of the well-formed UTF-8 sequence at `s`, or 0 when it is not one.
size_t utf8_sequence_length(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else
    return 0;
  if (s.size() < n) return 0;
  char32_t cp = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Bytes of a malformed UTF-8 sequence that make one replacement: the lead byte and
// the continuation bytes that follow it, up to the length the lead byte announces.
size_t utf8_invalid_length(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t want = c >= 0xF0 && c <= 0xF4   ? 4
                : c >= 0xE0 && c <= 0xEF ? 3
                : c >= 0xC2 && c <= 0xDF ? 2
                                         : 1;
  size_t n = 1;
  while (n < want && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// The converters towards CP936, one per source encoding and thread, opened at first
// use and kept: opening one costs far more than converting a short text.
enum class Source { kUtf8, kUtf16Le };

iconv_t converter(Source from) {
  struct Kept {
    iconv_t cd[2] = {reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1)};
    ~Kept() {
      for (iconv_t c : cd)
        if (c != reinterpret_cast<iconv_t>(-1)) iconv_close(c);
    }
  };
  thread_local Kept kept;
  iconv_t& cd = kept.cd[static_cast<int>(from)];
  if (cd == reinterpret_cast<iconv_t>(-1))
    cd = iconv_open("CP936", from == Source::kUtf8 ? "UTF-8" : "UTF-16LE");
  return cd;
}

// Converts with iconv towards CP936; an input unit that cannot be converted (a
// malformed sequence or a character GBK lacks) becomes "?" and conversion goes on
// after it. `unit` gives the length of the input unit at a position.
template <typename UnitLength>
Gbk to_gbk(Source from, const char* data, size_t size, UnitLength unit) {
  Gbk out;
  if (size == 0) return out;
  iconv_t cd = converter(from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state
  out.reserve(size);
  char buf[4096];
  size_t pos = 0;
  while (pos < size) {
    char* ip = const_cast<char*>(data + pos);
    size_t il = size - pos;
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, op - buf);
    pos = size - il;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one unit with a replacement character.
    out += '?';
    pos += unit(pos);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (CP936 has none, but be complete).
  char* op = buf;
  size_t ol = sizeof buf;
  iconv(cd, nullptr, nullptr, &op, &ol);
  out.append(buf, op - buf);
  return out;
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace detail {

GbkChar next_gbk_char(GbkView s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return {c, 1};
  if (c == 0x80) return {0x20AC, 1};
  if (c <= 0xFE && pos + 1 < s.size()) {
    unsigned char t = static_cast<unsigned char>(s[pos + 1]);
    if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
      char32_t u = gbk_table().to_unicode[(c - 0x81) * 192 + (t - 0x40)];
      if (u != 0) return {u, 2};
    }
  }
  return {kReplacement, 1};
}

std::string gbk_to_utf8_mapped(GbkView gbk, std::vector<uint32_t>* offsets) {
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  if (offsets) {
    offsets->clear();
    offsets->reserve(gbk.size() + gbk.size() / 2 + 1);
  }
  for (size_t pos = 0; pos < gbk.size();) {
    GbkChar ch = next_gbk_char(gbk, pos);
    size_t before = out.size();
    append_utf8(out, ch.code);
    if (offsets) offsets->insert(offsets->end(), out.size() - before, static_cast<uint32_t>(pos));
    pos += ch.length;
  }
  if (offsets) offsets->push_back(static_cast<uint32_t>(gbk.size()));
  return out;
}

}  // namespace detail

std::string gbk_to_utf8(GbkView gbk) { return detail::gbk_to_utf8_mapped(gbk, nullptr); }

Gbk utf8_to_gbk(std::string_view utf8) {
  if (all_ascii(utf8)) return Gbk(utf8);  // the same bytes in both
  return to_gbk(Source::kUtf8, utf8.data(), utf8.size(), [&](size_t pos) {
    size_t n = utf8_sequence_length(utf8.substr(pos));
    return n ? n : utf8_invalid_length(utf8.substr(pos));
  });
}

Gbk utf8_bytes_to_gbk_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  Gbk text = utf8_to_gbk(bytes);
  size_t zero = text.find('\0');
  if (zero != Gbk::npos) text.resize(zero);
  return text;
}

std::u16string gbk_to_utf16(GbkView gbk) {
  std::u16string out;
  out.reserve(gbk.size());
  for (size_t pos = 0; pos < gbk.size();) {
    detail::GbkChar ch = detail::next_gbk_char(gbk, pos);
    append_utf16(out, ch.code);
    pos += ch.length;
  }
  return out;
}

Gbk utf16_to_gbk(std::u16string_view utf16) {
  // iconv wants bytes: UTF-16 in little-endian order.
  std::string bytes;
  bytes.reserve(utf16.size() * 2);
  for (char16_t u : utf16) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return to_gbk(Source::kUtf16Le, bytes.data(), bytes.size(), [&](size_t pos) {
    size_t i = pos / 2;
    bool pair = i + 1 < utf16.size() && utf16[i] >= 0xD800 && utf16[i] <= 0xDBFF &&
                utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF;
    return pair ? size_t{4} : size_t{2};
  });
}

}  // namespace hs
