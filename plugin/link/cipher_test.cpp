#include "link/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "fakes.h"

namespace hs {
namespace {

using link_detail::crc32_of;
using link_detail::digest_text;
using link_detail::key_digest;

std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Plaintext bytes, key, X S1 S2 S3, the key check, the digest H, the block after the
// exchanges (before masking), the last digest index used, the enciphered message.
struct Vector {
  const char* plain_hex;
  const char* key;
  LinkSalt salt;
  uint32_t key_check;
  const char* digest;
  const char* exchanged;
  int last_index;
  const char* message;
};

const Vector kVectors[] = {
    {"",
     "HuanShuLinkKey16",
     {0x5A, 0x01, 0x02, 0x03},
     0xEFFC6314,
     "D290F999C35139C7BE809DE550DBE15E",
     "00000000",
     4,
     "5A5A5A5A5E5A5B58595A"},
    {"41",
     "HuanShuLinkKey16",
     {0xFF, 0x80, 0x7F, 0x10},
     0xEFFC6314,
     "70D02FEEEDC4FAC00837964004629122",
     "D3D98B9E41",
     5,
     "2C267461BEFAFF7F80EFFF"},
    {"30313233343536373839",
     "abcdefghijklmnop",
     {0xA5, 0x5A, 0xC3, 0x3C},
     0x943AC093,
     "6C02AF08B3E67CF97AB688D06248C5FF",
     "3084A63338C634C7373136323935",
     14,
     "952103969D639162929493979C90ABA5FF6699A5"},
    {"C7A9B5BD7C31303030317C3230303032",
     "HuanShuLinkKey16",
     {0x17, 0xC8, 0x33, 0x9E},
     0xEFFC6314,
     "323699C21EAFEF7963FB432F945EEDDB",
     "3230A7FEBDB5DF7C30A7303031C7303230A97C31",
     20,
     "2527B0E9AAA2C86B27B0272726D0272527BE6B260317DF248917"},
    {"73656E647C32303030327C31303030317C5B4031303030315DC7A9B5BDB3C9B9A6A3A1BBF1B5C3313030BBC3B1D2",
     "HuanShuLinkKey16",
     {0x01, 0xFE, 0x42, 0x99},
     0xEFFC6314,
     "15A070D654A622766F71E23B2D065E2E",
     "C95D7C40B531303065A63031A9B93131307330C7B330A3B1C3BD3032F17CD2BB5BA1C3D2B57CBBCD30E23031D4326"
     "E303064",
     18,
     "C85C7D41B430313164A73130A8B83030317231C6B231A2B0C2BC3133F07DD3BA5AA0C2D3B47DBACC31E33130D5336"
     "F3131651301FF439801"},
};

TEST(LinkCipher, VectorsStepByStep) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.message);
    const std::string plain = from_hex(v.plain_hex);
    EXPECT_EQ(crc32_of(v.key), v.key_check);
    EXPECT_EQ(digest_text(key_digest(v.salt, v.key_check)), v.digest);

    const std::string message = link_encipher(plain, v.key, v.salt);
    EXPECT_EQ(message, v.message);

    const std::string bytes = from_hex(message);
    const uint8_t x = static_cast<uint8_t>(bytes.back());
    std::string unmasked;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
      unmasked.push_back(static_cast<char>(bytes[i] ^ x));
    const size_t n = plain.size() + 4;
    EXPECT_EQ(x, v.salt.x);
    EXPECT_EQ(to_hex(unmasked.substr(0, n)), v.exchanged);
    EXPECT_EQ(static_cast<uint8_t>(unmasked[n]), v.last_index);
    EXPECT_EQ(static_cast<uint8_t>(unmasked[n + 1]), 0);
    EXPECT_EQ(unmasked.substr(n + 2),
              std::string({static_cast<char>(v.salt.s1), static_cast<char>(v.salt.s2),
                           static_cast<char>(v.salt.s3)}));

    EXPECT_EQ(link_decipher(v.message, v.key), plain);
    EXPECT_EQ(link_decipher(lower(v.message), v.key), plain);
    EXPECT_EQ(link_open(v.message, v.key), std::optional<Gbk>(plain));
  }
}

TEST(LinkCipher, CrcIsTheStandardOne) { EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u); }

TEST(LinkCipher, SaltIsDrawnMaskFirstAndNeverZero) {
  test::FakeRandom random;
  random.ints = {0x59, 0, 1, 2};
  EXPECT_EQ(link_encipher("", "HuanShuLinkKey16", random), kVectors[0].message);

  random.ints = {254, 255, 0, 509};
  const LinkSalt s = draw_link_salt(random);
  EXPECT_EQ((std::vector<int>{s.x, s.s1, s.s2, s.s3}), (std::vector<int>{255, 1, 1, 255}));
}

class SeededRandom : public Random {
 public:
  explicit SeededRandom(uint32_t seed) : gen_(seed) {}
  uint32_t below(uint32_t n) override {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen_);
  }
  double unit() override { return std::uniform_real_distribution<double>(0, 1)(gen_); }

 private:
  std::mt19937 gen_;
};

std::string text_of_length(size_t len, std::mt19937& gen) {
  std::string t;
  for (size_t i = 0; i < len; ++i) t.push_back(static_cast<char>(1 + gen() % 255));
  return t;
}

TEST(LinkCipher, RoundTripsEveryLengthUpTo300) {
  SeededRandom random(7);
  std::mt19937 gen(11);
  const std::string key = "HuanShuLinkKey16";
  for (size_t len = 0; len <= 300; ++len) {
    SCOPED_TRACE(len);
    const std::string plain = text_of_length(len, gen);
    const std::string a = link_encipher(plain, key, random);
    const std::string b = link_encipher(plain, key, random);
    ASSERT_EQ(a.size(), 2 * len + 20);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_EQ(link_decipher(a, key), plain);
    EXPECT_EQ(link_decipher(b, key), plain);
    EXPECT_EQ(link_decipher(lower(a), key), plain);
    EXPECT_EQ(link_open(a, key), std::optional<Gbk>(plain));
  }
}

TEST(LinkCipher, AnotherKeyFailsOnceEveryExchangeFallsInsideTheBlock) {
  SeededRandom random(3);
  std::mt19937 gen(5);
  const Gbk keys[] = {"HuanShuLinkKey16", "HuanShuLinkKey17", "0000000000000000"};
  for (int trial = 0; trial < 200; ++trial) {
    const std::string plain = text_of_length(14 + trial % 40, gen);
    const Gbk& key = keys[trial % 3];
    const Gbk& other = keys[(trial + 1) % 3];
    const std::string message = link_encipher(plain, key, random);
    EXPECT_EQ(link_decipher(message, other), "");
    EXPECT_EQ(link_open(message, other), std::nullopt);
    EXPECT_EQ(link_decipher(message, key), plain);
  }
}

TEST(LinkCipher, DamagedTruncatedAndJoinedMessagesFail) {
  SeededRandom random(9);
  const Gbk key = "HuanShuLinkKey16";
  const Gbk plain = "send|20002|10001|[@10001]签到成功";
  const std::string message = link_encipher(plain, key, random);
  const size_t block_chars = 2 * plain.size() + 8;

  size_t unchanged_plaintext = 0;
  for (size_t pos = 0; pos < block_chars; ++pos) {
    std::string damaged = message;
    damaged[pos] = damaged[pos] == '7' ? '8' : '7';
    EXPECT_EQ(link_decipher(damaged, key), "") << pos;
    EXPECT_EQ(link_open(damaged, key), std::nullopt) << pos;
    // Unverified, the steps still run: one byte of the block moved somewhere.
    const Gbk raw = link_decipher(damaged, key, false);
    ASSERT_LE(raw.size(), plain.size());
    size_t differ = plain.size() - raw.size();
    for (size_t i = 0; i < raw.size(); ++i) differ += raw[i] != plain[i];
    EXPECT_LE(differ, 1u) << pos;
    unchanged_plaintext += raw == plain;
  }
  EXPECT_EQ(unchanged_plaintext, 8u);  // the two digits of each of the four check bytes

  for (size_t cut = 1; cut < message.size(); ++cut)
    EXPECT_EQ(link_decipher(message.substr(0, message.size() - cut), key), "") << cut;

  const std::string second = link_encipher("魔尊|来了", key, random);
  EXPECT_EQ(link_decipher(message + second, key), "");
  EXPECT_EQ(link_decipher(second + message, key), "");
}

TEST(LinkCipher, ShortOrForeignInputGivesEmptyText) {
  const Gbk key = "HuanShuLinkKey16";
  const std::string kInputs[] = {"",
                                 "A",
                                 "5A5A5A5A5E5A5B58595",
                                 "not hexadecimal at all, not at all",
                                 std::string(40, '\0'),
                                 "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"};
  for (const auto& in : kInputs) {
    EXPECT_EQ(link_decipher(in, key), "");
    EXPECT_EQ(link_decipher(in, key, false).size() <= in.size(), true);
    EXPECT_EQ(link_open(in, key), std::nullopt);
  }
}

TEST(LinkCipher, PlaintextEndsAtItsFirstZeroByte) {
  SeededRandom random(1);
  const std::string message = link_encipher(std::string("ab\0cd", 5), "k", random);
  EXPECT_EQ(link_decipher(message, "k"), "ab");
  EXPECT_EQ(link_open(message, "k"), std::optional<Gbk>("ab"));
}

TEST(LinkCipher, AStoredIndexBeyondTheBlockFailsVerifiedAndLeavesTheBlockUnverified) {
  // X = 0x01: the stored index 0x21 (33) lies beyond a block of 8 bytes.
  LinkSalt salt{0x01, 0x10, 0x20, 0x30};
  const std::string plain = "abcd";
  std::string block = plain;
  const uint32_t crc = crc32_of(plain);
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>(crc >> (8 * i)));
  block += std::string{0x21, 0x00, 0x10, 0x20, 0x30};
  std::string masked;
  for (char c : block) masked.push_back(static_cast<char>(c ^ salt.x));
  masked.push_back(static_cast<char>(salt.x));
  const std::string message = to_hex(masked);
  EXPECT_EQ(link_decipher(message, "k"), "");
  EXPECT_EQ(link_decipher(message, "k", false), plain);
}

}  // namespace
}  // namespace hs
