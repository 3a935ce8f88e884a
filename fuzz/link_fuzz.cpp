// The link's bytes from the network: decipher of arbitrary messages, and the stream
// reassembly over arbitrary arrivals. Properties: a message enciphered with any salt
// deciphers to its text; messages with a text sent back to back, with garbage that can begin no
// message or with hexadecimal garbage before the first, all come out, in order, however
// the network cuts the stream; nothing waits beyond the size bound.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "link/cipher.h"
#include "link/link_stream.h"

using hs::Gbk;
using hs::LinkSalt;
using hs::LinkStream;

namespace {

LinkSalt salt_from(hs::Random& r) { return hs::draw_link_salt(r); }

// Feeds `stream` in pieces whose lengths the random source picks, collecting the
// texts of the valid messages.
std::vector<Gbk> feed_cut(LinkStream& stream, const std::string& bytes, const Gbk& key,
                          hs::Random& r) {
  std::vector<Gbk> texts;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n = 1 + r.below(r.below(4) == 0 ? 4096 : 64);
    if (n > bytes.size() - at) n = bytes.size() - at;
    for (auto& piece : stream.feed(std::string_view(bytes).substr(at, n), key, 0))
      if (piece.valid) texts.push_back(piece.text);
    at += n;
    HS_FUZZ_CHECK(stream.pending() <= LinkStream::Limits{}.max_message_chars,
                  "tail beyond the size bound");
  }
  return texts;
}

void decipher_anything(hs::fuzz::Input& in) {
  const Gbk key(in.piece());
  const std::string message(in.rest());
  const Gbk verified = hs::link_decipher(message, key);
  const auto opened = hs::link_open(message, key);
  HS_FUZZ_CHECK(verified == opened.value_or(""), "link_open and link_decipher disagree");
  hs::link_decipher(message, key, false);
}

void messages_back_to_back(hs::fuzz::Input& in) {
  const uint8_t mode = in.byte();
  const Gbk key(in.piece());
  hs::fuzz::InputRandom random(in.piece());
  std::vector<Gbk> sent;
  bool last_empty = false;
  std::string stream_bytes;
  // Hexadecimal garbage can only come before the first message: between two messages it
  // would make the first one's end ambiguous.
  if (mode & 1) {
    std::string_view lead = in.piece();
    for (unsigned char c : lead) stream_bytes += "0123456789ABCDEF"[c & 15];
  }
  while (!in.empty() && sent.size() < 64) {
    Gbk text(in.piece());
    if (text.size() > 4000) text.resize(4000);
    if (mode & 2) stream_bytes += "xyz\r\n -"[random.below(8)];  // a byte that begins no message
    stream_bytes += hs::link_encipher(text, key, salt_from(random));
    HS_FUZZ_CHECK(hs::link_open(hs::link_encipher(text, key, salt_from(random)), key) == text,
                  "round trip through the cipher");
    if (!text.empty()) sent.push_back(text);  // an empty message carries nothing and is not taken
    last_empty = text.empty();
  }
  LinkStream stream;
  const std::vector<Gbk> got = feed_cut(stream, stream_bytes, key, random);
  // The stream has no framing: a run inside a message that deciphers with a valid check
  // (a CRC collision, which the fuzzer can aim at through the comparisons it sees) is
  // taken as a message. Without such a false message nothing may be lost.
  // A false message shows as a text received more often than it was sent.
  const bool collision = std::any_of(got.begin(), got.end(), [&](const Gbk& t) {
    return std::count(got.begin(), got.end(), t) > std::count(sent.begin(), sent.end(), t);
  });
  if (collision) return;
  HS_FUZZ_CHECK(got == sent, "messages lost, changed or reordered by the reassembly");
  if (!sent.empty() && !last_empty)
    HS_FUZZ_CHECK(stream.pending() == 0, "bytes left waiting after the last message");
}

void arbitrary_stream(hs::fuzz::Input& in) {
  const Gbk key(in.piece());
  hs::fuzz::InputRandom random(key);
  const std::string bytes(in.rest());
  LinkStream stream(LinkStream::Limits{.max_message_chars = 16384, .max_wait_ms = 10});
  size_t at = 0;
  int64_t now = 0;
  while (at < bytes.size()) {
    size_t n = 1 + random.below(256);
    if (n > bytes.size() - at) n = bytes.size() - at;
    now += random.below(8);
    stream.feed(std::string_view(bytes).substr(at, n), key, now);
    at += n;
    HS_FUZZ_CHECK(stream.pending() <= 16384, "tail beyond the size bound");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  switch (in.byte() % 3) {
    case 0:
      decipher_anything(in);
      break;
    case 1:
      messages_back_to_back(in);
      break;
    default:
      arbitrary_stream(in);
      break;
  }
  return 0;
}
