#include "library/json_forms.h"

#include <algorithm>
#include <string>

#include "base/codepage.h"

namespace hs::host {

nlohmann::json text_json(const char* gbk) {
  if (!gbk) return nullptr;
  return gbk_to_utf8(gbk);
}

nlohmann::json block_json(const uint8_t* block) {
  if (!block) return nullptr;
  const uint8_t* c = block - 4;  // the count stands in the four bytes before the data
  uint32_t count = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<uint32_t>(c[3]) << 24);
  return bytes_json(std::vector<uint8_t>(block, block + count));
}

nlohmann::json bytes_json(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string head;
  for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
    head += kHex[bytes[i] >> 4];
    head += kHex[bytes[i] & 15];
  }
  return {{"bytes", bytes.size()}, {"head", head}};
}

namespace {

// Whether `text` is well-formed UTF-8 (what the dump writes unchanged).
bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size() || (n == 2 && c < 0xc2)) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    if (n == 3) {  // no overlong form, no surrogate
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0)) return false;
    } else if (n == 4) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (c > 0xf4 || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90)) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

void append_json_text(std::string& out, std::string_view utf8) {
  if (!valid_utf8(utf8)) {
    out += nlohmann::json(std::string(utf8)).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + utf8.size() + 2);
  out += '"';
  size_t run = 0;  // start of the characters not yet appended, which need no escape
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(utf8, run, utf8.size() - run);
  out += '"';
}

bool json_depth_within(std::string_view text, size_t max_depth) {
  // No more brackets than the bound at all (the usual line): nothing can nest deeper.
  // One pass over the bytes: '[' (0x5B) and '{' (0x7B) are the two bytes that read as '{'
  // with bit 0x20 set.
  size_t openers = 0;
  for (const char c : text) openers += (static_cast<unsigned char>(c) | 0x20) == '{';
  if (openers <= max_depth) return true;
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace hs::host
