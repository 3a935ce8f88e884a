// 服务/TLS and the link's keys as the game link reads them and the settings check accepts
// them: one rule for both. Empty is the plain link; "cert:" and the SHA-256 of the
// service's certificate (64 hexadecimal digits, colons and blanks allowed); "psk:" and a
// pre-shared key of 16 characters or more, as a link key must have.
// Needs: nothing.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "base/gbk.h"

namespace hs {

// How the link is secured: the plain link, or TLS with the service's certificate pinned
// by its SHA-256 (32 bytes), or TLS with a pre-shared key.
struct TransportSecurity {
  enum class Mode { Plain, PinnedCertificate, PreSharedKey };
  Mode mode = Mode::Plain;
  std::string certificate_sha256;
  std::string pre_shared_key;
  static constexpr const char* kPskIdentity = "huanshu";  // the service's one identity
};

// The service refuses shorter keys (服务/密钥; an empty entry means the installed key).
inline constexpr size_t kShortestKey = 16;

// Characters of a GBK key: a lead byte 0x81..0xFE takes the next byte with it.
size_t key_characters(GbkView text);

// 服务/TLS read, or nothing when it is none of the forms above.
std::optional<TransportSecurity> tls_setting(GbkView value);

}  // namespace hs
