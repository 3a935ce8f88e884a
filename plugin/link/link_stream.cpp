#include "link/link_stream.h"

#include "link/cipher.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace hs {

using namespace link_detail;

namespace {

// One plaintext byte: 11 bytes. An empty message carries nothing, and its check (the CRC
// of nothing is 0) holds for any four block bytes equal to the mask, as runs of one byte
// inside a longer message give: it is never taken, so it cannot cut such a message.
constexpr size_t kShortestMessage = 22;
constexpr size_t kShortestBlock = 5;  // the check bytes and one plaintext byte

// Digit values by character; only digits are ever looked up here.
const std::array<uint8_t, 256> kDigitValue = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int v = hex_value(static_cast<char>(c));
    t[c] = static_cast<uint8_t>(v < 0 ? 0 : v);
  }
  return t;
}();

uint8_t byte_at(const std::string& s, size_t pos) {
  return static_cast<uint8_t>((kDigitValue[static_cast<uint8_t>(s[pos])] << 4) |
                              kDigitValue[static_cast<uint8_t>(s[pos + 1])]);
}

Gbk cut_at_zero(std::string text) {
  auto z = text.find('\0');
  if (z != std::string::npos) text.resize(z);
  return text;
}

// The check of every long block that ends at one place, without undoing each one's
// exchanges. Undoing walks i = 1..n and exchanges byte i with byte M(i) <= 18, where
// M depends only on the distance r = n - i from the block's end (M = H[r mod 32] + 3).
// From step 19 on, step i hands the first 18 bytes' slot M(i) to position i and takes
// byte i in its place; so beyond position 50 every result byte is the input byte one
// period back at most (the last step that used the same slot), the same for every
// block that ends here; and of a block of 82 bytes or more, the first 18 result bytes
// are the input bytes of the last steps that used each slot, or, for the slots no step
// uses, what the first 50 steps left there. Only those 50 steps differ from block to
// block; the CRC of the common rest is carried from each block to the next longer one.
class LongBlocks {
 public:
  static constexpr size_t kHead = 50;
  static constexpr size_t kLong = 82;

  LongBlocks(const Digest& h, const std::vector<uint8_t>& back) : h_(h), back_(back) {}

  // False only when the block of n bytes ending here certainly fails its check.
  // Called with growing n, each 32 more than the one before.
  bool may_hold(size_t n) {
    if (n < kLong) return true;
    if (!ready_) prepare();
    // shift_ multiplies by x^(8 * tail length): a CRC followed by the tail.
    if (tail_len_ == 0) {
      tail_crc_ = crc_of_common(n - kHead - 1, 4);
      tail_len_ = n - kHead - 4;
      shift_ = ::crc32_combine_gen(static_cast<z_off_t>(tail_len_));
    } else {
      const uint32_t front = crc_of_common(n - kHead - 1, n - kHead - 32);
      tail_crc_ = static_cast<uint32_t>(::crc32_combine_op(front, tail_crc_, shift_));
      shift_ = ::crc32_combine_op(shift_, 0, shift32());
      tail_len_ += 32;
    }

    uint8_t head[kHead];
    for (size_t i = 0; i < kHead; ++i) head[i] = back_[n - 1 - i];
    for (size_t i = 1; i <= kHead; ++i) std::swap(head[i - 1], head[slot(n - i) - 1]);
    for (size_t p = 3; p <= 18; ++p)
      if (last_use_[p] >= 0) head[p - 1] = back_[last_use_[p]];
    uint32_t stored = 0;
    for (size_t r = 0; r < 4; ++r) stored |= static_cast<uint32_t>(common(r)) << (8 * (3 - r));
    const uint32_t head_crc =
        crc32_of(std::string_view(reinterpret_cast<const char*>(head), kHead));
    return static_cast<uint32_t>(::crc32_combine_op(head_crc, tail_crc_, shift_)) == stored;
  }

 private:
  int slot(size_t r) const { return h_[r % 32] + 3; }
  static uLong shift32() {
    static const uLong op = ::crc32_combine_gen(32);
    return op;
  }

  void prepare() {
    ready_ = true;
    for (size_t r = 0; r < 32; ++r) {
      size_t d = 1;
      while (h_[(r + d) % 32] != h_[r % 32]) ++d;
      back_step_[r] = d;
    }
    last_use_.fill(-1);
    for (int r = 31; r >= 0; --r) last_use_[slot(r)] = r;
  }

  // The result byte at distance r from the end (beyond position 50 of a long block).
  uint8_t common(size_t r) const { return back_[r + back_step_[r % 32]]; }

  // CRC of the common result bytes from distance `from` down to `to`, in block order.
  uint32_t crc_of_common(size_t from, size_t to) {
    buf_.clear();
    for (size_t r = from + 1; r-- > to;) buf_.push_back(static_cast<char>(common(r)));
    return crc32_of(buf_);
  }

  const Digest& h_;
  const std::vector<uint8_t>& back_;
  bool ready_ = false;
  size_t back_step_[32] = {};
  std::array<int, 19> last_use_{};
  uint32_t tail_crc_ = 0;
  size_t tail_len_ = 0;
  uLong shift_ = 0;
  std::string buf_;
};

}  // namespace

LinkStream::LinkStream() : LinkStream(Limits{}) {}
LinkStream::LinkStream(Limits limits) : limits_(limits) {}

void LinkStream::drop_to(size_t pos, std::vector<Piece>& out) {
  if (pos <= head_) return;
  const size_t n = pos - head_;
  if (!out.empty() && !out.back().valid)
    out.back().garbage += n;
  else
    out.push_back(Piece{false, {}, n});
  head_ = pos;
}

// Whether a message ends just before `end`, trying at most `tries` block lengths (the
// shortest first); `tries` is lowered by the number tried. Every byte of [head_, end) is
// a digit. The tail of a message is fixed by its form: X unmasked last, before it S1 S2
// S3 and the stored index, a 16-bit value 1..32 whose high byte is therefore X itself.
// The stored index also fixes the block length modulo 32, so few starts are tried.
bool LinkStream::try_end(size_t end, std::vector<Piece>& out, size_t& tries) {
  const uint8_t x = byte_at(buf_, end - 2);
  if ((byte_at(buf_, end - 10) ^ x) != 0) return false;
  const int index = byte_at(buf_, end - 12) ^ x;
  if (index < 1 || index > 32) return false;

  const size_t lo = std::max(
      head_, end > limits_.max_message_chars ? end - limits_.max_message_chars : size_t{0});
  if (end - lo < kShortestMessage) return false;
  const size_t avail = (end - lo - 12) / 2;
  const size_t first = index >= static_cast<int>(kShortestBlock) ? index : index + 32;
  if (first > avail || tries == 0) return false;
  const size_t last = std::min(avail, first + 32 * (tries - 1));
  tries -= (last - first) / 32 + 1;

  LinkSalt salt;
  salt.x = x;
  salt.s1 = byte_at(buf_, end - 8) ^ x;
  salt.s2 = byte_at(buf_, end - 6) ^ x;
  salt.s3 = byte_at(buf_, end - 4) ^ x;
  const Digest h = key_digest(salt, key_check_);

  // The unmasked block bytes the tried lengths may use, counted from the block's last
  // byte backwards.
  back_.resize(last);
  for (size_t r = 0; r < last; ++r) back_[r] = byte_at(buf_, end - 14 - 2 * r) ^ x;

  LongBlocks longs(h, back_);
  for (size_t n = first; n <= last; n += 32) {
    if (!longs.may_hold(n)) continue;
    scratch_.resize(n);
    for (size_t i = 0; i < n; ++i) scratch_[i] = back_[n - 1 - i];
    Opened opened = open_block(scratch_, static_cast<int16_t>(index), h);
    if (!opened.valid) continue;
    const size_t start = end - 2 * (n + 6);
    drop_to(start, out);
    out.push_back(Piece{true, cut_at_zero(std::move(opened.plain)), 0});
    head_ = end;
    return true;
  }
  return false;
}

void LinkStream::compact() {
  if (head_ < 65536 || head_ < buf_.size() / 2) return;
  buf_.erase(0, head_);
  scan_ -= head_;
  head_ = 0;
}

std::vector<LinkStream::Piece> LinkStream::feed(std::string_view data, GbkView key,
                                                int64_t now_ms) {
  std::vector<Piece> out;
  if (key != key_ || scan_ == 0) {
    key_ = Gbk(key);
    key_check_ = crc32_of(key_);
    scan_ = head_;  // ends examined under another key count again
  }
  if (pending() > 0 && now_ms - since_ms_ > limits_.max_wait_ms) drop_to(buf_.size(), out);
  if (pending() == 0) since_ms_ = now_ms;

  buf_.append(data);
  tries_ = std::min(kMaxTries, tries_ + kTriesPerByte * data.size());
  bool found = false;
  for (size_t end = std::max(scan_, head_ + 1); end <= buf_.size(); ++end) {
    if (hex_value(buf_[end - 1]) < 0) {
      drop_to(end, out);
      continue;
    }
    if (end - head_ < kShortestMessage) continue;
    size_t tries = std::max(tries_, kTriesAlways);
    const size_t before = tries;
    if (try_end(end, out, tries)) found = true;
    tries_ -= std::min(tries_, before - tries);
  }
  scan_ = buf_.size() + 1;

  // A later message ends beyond the buffer and is no longer than the limit, so it
  // cannot begin before this point.
  if (buf_.size() + 1 > limits_.max_message_chars)
    drop_to(buf_.size() + 1 - limits_.max_message_chars, out);
  if (found && pending() > 0) since_ms_ = now_ms;
  compact();
  return out;
}

}  // namespace hs
