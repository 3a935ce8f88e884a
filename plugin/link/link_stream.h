// Reassembly of the link's byte stream into messages. Enciphered messages follow one
// another on the stream with nothing between them, and the network may join or split
// them. Arrived data is appended to a buffer; every run of hexadecimal digits that
// deciphers with a valid check to a text of one byte or more is one message, taken in
// stream order (an empty message carries nothing and is dropped as garbage). An incomplete
// tail waits for the next arrival, at most `max_wait_ms` and `max_message_chars`;
// data that can begin no message (any byte that is no hexadecimal digit, a run that
// stayed incomplete too long or grew too long, a run before a later message) is
// dropped as garbage without taking the messages after it.
// Each end position is examined once. The message that begins where the last one ended
// (or after a non-digit, a time-out, the start) has one length at each end: the length
// field's key-independent test (the byte five from the end equals the last, the one six
// from the end XOR the last is ((n - 1) mod 32) + 1 for the block of n bytes) sorts out
// almost every false end before any digest, and the rest are checked exactly in constant
// time from strided CRC sums kept while the bytes arrive. So every message of every
// length up to the limit is found whatever its text, at a cost linear in the bytes.
// Only to find a message after garbage are other beginnings tried: those block lengths
// (one in 32 of those that fit, the ones passing the same test) are paid from a budget
// that grows with the bytes received; input crafted so that every end looks like a
// message's tail runs it down, and then each end tries only its shortest lengths
// (blocks up to kTriesAlways * 32 bytes).
// Needs: the link key at every arrival, and the arrival time in milliseconds.
// No Qt: the game service links it as it is.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/gbk.h"
#include "link/cipher.h"

namespace hs {

// The plug-in's first message on each new connection: one field, which names no command,
// so the service learns that the peer holds the key before it sends it anything.
inline constexpr const char* kLinkHello = "连接";

class LinkStream {
 public:
  struct Limits {
    size_t max_message_chars = 16384;  // the longest message taken (plaintext 8,182 bytes)
    int64_t max_wait_ms = 10000;       // how long an incomplete tail waits
  };

  // One thing found in the stream: a message, or a run of garbage dropped.
  struct Piece {
    bool valid = false;
    Gbk text;            // the plaintext (cut at a zero byte) when valid
    size_t garbage = 0;  // bytes dropped when not valid
    bool operator==(const Piece&) const = default;
  };

  LinkStream();
  explicit LinkStream(Limits limits);

  // Appends data that arrived at `now_ms` and returns what it completes, in stream
  // order. Garbage dropped in one call is reported as one piece before what follows it.
  std::vector<Piece> feed(std::string_view data, GbkView key, int64_t now_ms);

  // Bytes kept waiting for the rest of a message.
  size_t pending() const { return buf_.size() - head_; }

  static constexpr size_t kTriesPerByte = 1;    // budget added by every byte received
  static constexpr size_t kMaxTries = 1 << 14;  // the budget saved at most (and at start)
  static constexpr size_t kTriesAlways = 2;     // lengths tried at an end however spent

 private:
  void drop_to(size_t pos, std::vector<Piece>& out);
  void restart_at_head();
  void add_to_sums(size_t j);
  bool try_head_block(size_t end, std::vector<Piece>& out);
  bool head_block_holds(size_t n, uint8_t x, int16_t index, const link_detail::Digest& h,
                        Gbk* plain);
  void take(size_t end, Gbk text, std::vector<Piece>& out);
  bool try_end(size_t end, std::vector<Piece>& out, size_t& tries);
  void compact();

  Limits limits_;
  std::string buf_;
  size_t head_ = 0;  // first byte that may still begin a message
  size_t scan_ = 0;  // next end position to examine
  // head_ follows a message, a non-digit, a time-out or the start: the block that
  // begins there is tested exactly at every end, from the strided CRC sums of its bytes
  // (sums_[j]: the raw CRC of bytes j, j-32, j-64, ... of the run, each 32 bytes apart).
  bool head_clean_ = true;
  std::vector<uint32_t> sums_;
  Gbk key_;
  uint32_t key_check_ = 0;
  int64_t since_ms_ = 0;       // arrival of the oldest waiting byte
  size_t tries_ = kMaxTries;   // block lengths that may still be tried
  std::vector<uint8_t> back_;  // one end's block bytes, from the last backwards
  std::vector<uint8_t> scratch_;
};

}  // namespace hs
