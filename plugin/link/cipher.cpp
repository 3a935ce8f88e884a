#include "link/cipher.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <utility>
#include <vector>

namespace hs {
namespace link_detail {

uint32_t crc32_of(std::string_view bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = ::crc32(crc, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

static void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

Digest key_digest(const LinkSalt& salt, uint32_t key_check) {
  std::string input{static_cast<char>(salt.s1), static_cast<char>(salt.s2),
                    static_cast<char>(salt.s3), static_cast<char>(salt.x)};
  put_le32(input, key_check);
  // MD5 fetched once per thread: the implicit lookup of EVP_md5() costs more than the
  // digest of eight bytes, and the stream takes one at every end that may be a message's.
  struct Md5 {
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Md5() {
      EVP_MD_CTX_free(ctx);
      EVP_MD_free(md);
    }
  };
  thread_local Md5 m;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestInit_ex(m.ctx, m.md, nullptr);
  EVP_DigestUpdate(m.ctx, input.data(), input.size());
  EVP_DigestFinal_ex(m.ctx, md, &len);
  Digest h{};
  for (int i = 0; i < 16; ++i) {
    h[2 * i] = md[i] >> 4;
    h[2 * i + 1] = md[i] & 0x0F;
  }
  return h;
}

std::string digest_text(const Digest& h) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t v : h) out.push_back(kDigits[v & 0x0F]);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

static uint32_t le_value(std::span<const uint8_t> bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes.size() && i < 4; ++i)
    v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return v;
}

Opened open_block(std::span<uint8_t> block, int16_t stored_index, const Digest& h) {
  const int n = static_cast<int>(block.size());
  const int s = stored_index;
  bool broken = false;
  int g = 1;
  int walk = s;
  for (int i = 1; i <= n; ++i) {
    if (s > n) {
      broken = true;
      break;
    }
    if (g > 32) g = 1;
    if (walk - g < 0) {
      walk = 32;
      g = 1;
    }
    const int k = walk - g + 1;  // digest position 1..32 (beyond H only in damaged data)
    const int m = (k >= 1 && k <= 32 ? h[k - 1] : 0) + 3;
    ++g;
    if (m <= n) std::swap(block[i - 1], block[m - 1]);
  }
  Opened out;
  const int plain_len = n - 4 > 0 ? n - 4 : 0;
  out.plain.assign(reinterpret_cast<const char*>(block.data()), plain_len);
  const uint32_t stored = le_value(block.subspan(plain_len));
  out.valid = !broken && crc32_of(out.plain) == stored;
  return out;
}

}  // namespace link_detail

using namespace link_detail;

LinkSalt draw_link_salt(Random& random) {
  LinkSalt s;
  s.x = static_cast<uint8_t>(1 + random.below(255));
  s.s1 = static_cast<uint8_t>(1 + random.below(255));
  s.s2 = static_cast<uint8_t>(1 + random.below(255));
  s.s3 = static_cast<uint8_t>(1 + random.below(255));
  return s;
}

std::string link_encipher(GbkView plain, GbkView key, const LinkSalt& salt) {
  // One buffer for the block, its trailer and the mask; the text written into place.
  std::string d;
  d.reserve(plain.size() + 9);
  d.assign(plain);
  put_le32(d, crc32_of(plain));
  const int n = static_cast<int>(d.size());
  const Digest h = key_digest(salt, crc32_of(key));
  char* b = d.data();
  int g = 1;
  for (int i = 1; i <= n; ++i) {
    if (g > 32) g = 1;
    const int l = h[g - 1] + 3;
    ++g;
    if (l <= n) std::swap(b[n - i], b[l - 1]);
  }
  const uint16_t last = static_cast<uint16_t>(g - 1);
  d.push_back(static_cast<char>(last & 0xFF));
  d.push_back(static_cast<char>(last >> 8));
  d.push_back(static_cast<char>(salt.s1));
  d.push_back(static_cast<char>(salt.s2));
  d.push_back(static_cast<char>(salt.s3));

  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(2 * d.size() + 2, '\0');
  char* o = out.data();
  for (unsigned char c : d) {
    c ^= salt.x;
    *o++ = kDigits[c >> 4];
    *o++ = kDigits[c & 0x0F];
  }
  *o++ = kDigits[salt.x >> 4];
  *o = kDigits[salt.x & 0x0F];
  return out;
}

std::string link_encipher(GbkView plain, GbkView key, Random& random) {
  return link_encipher(plain, key, draw_link_salt(random));
}

namespace {

struct Deciphered {
  Opened opened;
  size_t bytes = 0;  // decoded bytes, X included
};

Deciphered decipher(std::string_view message, GbkView key) {
  std::vector<uint8_t> bytes;
  bytes.reserve(message.size() / 2);
  for (size_t i = 0; i + 1 < message.size(); i += 2) {
    const int hi = hex_value(message[i]);
    const int lo = hex_value(message[i + 1]);
    bytes.push_back(static_cast<uint8_t>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
  }
  Deciphered out;
  out.bytes = bytes.size();
  if (bytes.empty()) {
    out.opened.valid = true;  // nothing to check: no plaintext bytes
    return out;
  }
  const uint8_t x = bytes.back();
  bytes.pop_back();
  for (auto& b : bytes) b ^= x;
  const size_t m = bytes.size();
  // Short data: ranges start at the first byte, values are completed with zero bytes.
  LinkSalt salt;
  salt.x = x;
  std::string salt_bytes;
  for (size_t i = m >= 3 ? m - 3 : 0; i < m; ++i) salt_bytes.push_back(static_cast<char>(bytes[i]));
  Digest h;
  if (salt_bytes.size() == 3) {
    salt.s1 = salt_bytes[0];
    salt.s2 = salt_bytes[1];
    salt.s3 = salt_bytes[2];
    h = key_digest(salt, crc32_of(key));
  } else {
    h = Digest{};  // no block is left to exchange
  }
  int16_t stored_index = 0;
  if (m >= 5) stored_index = static_cast<int16_t>(bytes[m - 5] | (bytes[m - 4] << 8));
  const size_t n = m >= 5 ? m - 5 : 0;
  out.opened = open_block(std::span<uint8_t>(bytes.data(), n), stored_index, h);
  return out;
}

Gbk cut_at_zero(std::string text) {
  auto z = text.find('\0');
  if (z != std::string::npos) text.resize(z);
  return text;
}

}  // namespace

Gbk link_decipher(std::string_view message, GbkView key, bool verify) {
  Deciphered d = decipher(message, key);
  if (verify && !d.opened.valid) return {};
  return cut_at_zero(std::move(d.opened.plain));
}

std::optional<Gbk> link_open(std::string_view message, GbkView key) {
  Deciphered d = decipher(message, key);
  if (d.bytes < 10 || !d.opened.valid) return std::nullopt;
  return cut_at_zero(std::move(d.opened.plain));
}

}  // namespace hs
