#include "library/json_forms.h"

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

bool json_depth_within(std::string_view text, size_t max_depth) {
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
