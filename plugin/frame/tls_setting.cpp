#include "frame/tls_setting.h"

namespace hs {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t key_characters(GbkView text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i, ++n)
    if (static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size()) ++i;
  return n;
}

std::optional<TransportSecurity> tls_setting(GbkView value) {
  using Mode = TransportSecurity::Mode;
  TransportSecurity out;
  if (value.empty()) return out;
  if (value.rfind("psk:", 0) == 0) {
    out.mode = Mode::PreSharedKey;
    out.pre_shared_key = Gbk(value.substr(4));
    if (key_characters(out.pre_shared_key) < kShortestKey) return std::nullopt;
    return out;
  }
  if (value.rfind("cert:", 0) != 0) return std::nullopt;
  out.mode = Mode::PinnedCertificate;
  std::string digits;
  for (char c : value.substr(5)) {
    if (c == ':' || c == ' ') continue;
    if (hex_value(c) < 0) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() != 64) return std::nullopt;
  for (size_t i = 0; i < 64; i += 2)
    out.certificate_sha256.push_back(
        static_cast<char>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1])));
  return out;
}

}  // namespace hs
