// The link cipher: every message between the plug-in and the game service is a GBK
// text with a CRC-32 check, its bytes exchanged in a pattern keyed by an MD5 digest of
// a fresh salt and the link key's CRC-32, masked with a random byte and written as
// upper-case hexadecimal text. Decipher undoes the steps and, verifying, gives the
// empty text for anything whose check fails.
// Needs: a random source for the mask and salt bytes (zlib and OpenSSL inside).
// No Qt: the game service links it as it is.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/gbk.h"
#include "base/random.h"

namespace hs {

// The four random bytes of one message, each 1..255: mask X and salt S1 S2 S3.
struct LinkSalt {
  uint8_t x = 1, s1 = 1, s2 = 1, s3 = 1;
};

// Draws X, then S1, S2, S3, each 1 + below(255).
LinkSalt draw_link_salt(Random& random);

// The enciphered message: 2 * plain.size() + 20 upper-case hexadecimal characters.
std::string link_encipher(GbkView plain, GbkView key, const LinkSalt& salt);
std::string link_encipher(GbkView plain, GbkView key, Random& random);

// The plaintext (cut at its first zero byte); verifying, the empty text when the check
// fails. Digits in either case; any other character counts as 0.
Gbk link_decipher(std::string_view message, GbkView key, bool verify = true);

// As link_decipher verifying, but tells a rejected message (nullopt) from an empty text.
std::optional<Gbk> link_open(std::string_view message, GbkView key);

namespace link_detail {

// Values 0..15 of the 32 characters of the key digest H.
using Digest = std::array<uint8_t, 32>;

// CRC-32 (IEEE 802.3, as zlib) of bytes.
uint32_t crc32_of(std::string_view bytes);
// H from the salt, the mask and the key check (the CRC-32 of the key's bytes).
Digest key_digest(const LinkSalt& salt, uint32_t key_check);
// H as its 32 upper-case hexadecimal characters.
std::string digest_text(const Digest& h);

// The value of one hexadecimal digit, -1 for any other character.
int hex_value(char c);

// Undoes the exchanges on an unmasked block with the stored index and checks the CRC.
// `block` is changed in place. Returns the plaintext bytes (not cut at a zero byte) and
// whether the check held (also false when the stored index lies beyond the block).
struct Opened {
  std::string plain;
  bool valid = false;
};
Opened open_block(std::span<uint8_t> block, int16_t stored_index, const Digest& h);

}  // namespace link_detail
}  // namespace hs
