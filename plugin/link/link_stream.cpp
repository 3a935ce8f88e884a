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

// CRC-32 arithmetic without the conditioning ("raw": start 0, no final inversion), in
// zlib's reflected form. raw(M + byte b) = times_x8(raw(M)) ^ table[b], and raw is linear,
// so a CRC over bytes taken from known places is a sum of shifted table entries.
struct Crc {
  const z_crc_t* table = ::get_crc_table();
  std::array<std::array<uint32_t, 256>, 4> times_x256{};  // 32 zero bytes, byte by byte

  Crc() {
    for (int k = 0; k < 4; ++k)
      for (uint32_t v = 0; v < 256; ++v) {
        uint32_t s = v << (8 * k);
        for (int i = 0; i < 32; ++i) s = times_x8(s);
        times_x256[k][v] = s;
      }
  }
  uint32_t times_x8(uint32_t s) const { return table[s & 0xFF] ^ (s >> 8); }
  uint32_t times_x256_of(uint32_t s) const {
    return times_x256[0][s & 0xFF] ^ times_x256[1][(s >> 8) & 0xFF] ^
           times_x256[2][(s >> 16) & 0xFF] ^ times_x256[3][s >> 24];
  }
  // The product of two residues (x^0 is the top bit).
  static uint32_t times(uint32_t a, uint32_t b) {
    uint32_t p = 0;
    for (uint32_t m = 1u << 31; m != 0 && a != 0; m >>= 1) {
      if (a & m) {
        p ^= b;
        a ^= m;
      }
      b = b & 1 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return p;
  }
};

const Crc& crc() {
  static const Crc c;
  return c;
}

// x^(8k) and 1 + x^8 + ... + x^(8(k-1)) for every k a stream has asked for, kept per
// thread (the plug-in and the service each run on one).
struct Powers {
  std::vector<uint32_t> pow{1u << 31}, geo{0};
  void reach(size_t k) {
    while (pow.size() <= k) {
      geo.push_back(crc().times_x8(geo.back()) ^ (1u << 31));
      pow.push_back(crc().times_x8(pow.back()));
    }
  }
};
Powers& powers(size_t k) {
  thread_local Powers p;
  p.reach(k);
  return p;
}

// The shortest block the exact test takes in constant time; shorter ones are opened.
constexpr size_t kLongBlock = 82;

}  // namespace

// The block of n bytes starting at head_ and ending its tail just before `end`: whether
// its check holds, in constant time for a long block, from the sums of head_'s run. Of a
// long block, the result bytes beyond position 50 are the input bytes D[r] back (r their
// distance from the block's end, mod 32), the first 50 are simulated, and the CRC of the
// rest is the sums of the 32 strided classes, each shifted to its place, less the terms
// that fall into the first 50. The mask is taken out as a run of its own.
bool LinkStream::head_block_holds(size_t n, uint8_t x, int16_t index, const Digest& h, Gbk* plain) {
  auto u = [&](size_t j) { return static_cast<uint8_t>(byte_at(buf_, head_ + 2 * j) ^ x); };
  if (n < kLongBlock) {
    scratch_.resize(n);
    for (size_t j = 0; j < n; ++j) scratch_[j] = u(j);
    Opened opened = open_block(scratch_, index, h);
    if (opened.valid && plain) *plain = cut_at_zero(std::move(opened.plain));
    return opened.valid;
  }
  const Crc& c = crc();
  size_t back_step[32];
  for (size_t r = 0; r < 32; ++r) {
    size_t d = 1;
    while (h[(r + d) % 32] != h[r]) ++d;
    back_step[r] = d;
  }
  auto slot = [&](size_t p) { return static_cast<size_t>(h[(n - 1 - p) % 32]) + 2; };
  auto result = [&](size_t p) { return u(p - back_step[(n - 1 - p) % 32]); };

  uint8_t head[LongBlocks::kHead];
  for (size_t i = 0; i < LongBlocks::kHead; ++i) head[i] = u(i);
  for (size_t p = 0; p < LongBlocks::kHead; ++p) std::swap(head[p], head[slot(p)]);
  for (size_t r = 32; r-- > 0;) head[h[r] + 2] = u(n - 1 - r);  // each slot's last use

  uint32_t stored = 0;
  for (size_t i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(result(n - 4 + i)) << (8 * i);

  // The middle W = result[50 .. n-5] over the masked bytes: class k ends at p = n-5-k.
  const size_t last = n - 5;
  uint32_t middle = 0;
  for (size_t k = 32; k-- > 0;) {
    const size_t p = last - k;
    const size_t d = back_step[(n - 1 - p) % 32];
    middle = c.times_x8(middle) ^ (p >= d ? sums_[p - d] : 0);
  }
  uint32_t below = 0;  // the class terms at p < 50, to be taken out
  for (size_t p = 0; p < LongBlocks::kHead; ++p) {
    const size_t d = back_step[(n - 1 - p) % 32];
    below = c.times_x8(below) ^ (p >= d ? c.table[byte_at(buf_, head_ + 2 * (p - d))] : 0);
  }
  const size_t w = n - 4 - LongBlocks::kHead;
  Powers& pw = powers(n);
  middle ^= Crc::times(pw.pow[last - (LongBlocks::kHead - 1)], below);
  middle ^= Crc::times(pw.geo[w], c.table[x]);

  uint32_t front = 0;
  for (uint8_t b : head) front = c.times_x8(front) ^ c.table[b];
  const uint32_t raw = Crc::times(pw.pow[w], front) ^ middle;
  const uint32_t check = raw ^ Crc::times(pw.pow[n - 4], 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
  if (check != stored) return false;
  if (plain) {
    Gbk text(reinterpret_cast<const char*>(head), LongBlocks::kHead);
    for (size_t p = LongBlocks::kHead; p <= last; ++p) text.push_back(static_cast<char>(result(p)));
    *plain = cut_at_zero(std::move(text));
  }
  return true;
}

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
  head_clean_ = false;
  sums_.clear();
}

void LinkStream::restart_at_head() {
  head_clean_ = true;
  sums_.clear();
}

void LinkStream::add_to_sums(size_t j) {
  if (!head_clean_ || j != sums_.size() || 2 * (j + 1) > limits_.max_message_chars) return;
  const Crc& c = crc();
  const uint32_t earlier = j >= 32 ? c.times_x256_of(sums_[j - 32]) : 0;
  sums_.push_back(earlier ^ c.table[byte_at(buf_, head_ + 2 * j)]);
}

// The message that begins at head_ and ends just before `end`, if any: its length is
// fixed, so the length field's test is exact and only one block is opened.
bool LinkStream::try_head_block(size_t end, std::vector<Piece>& out) {
  const uint8_t x = byte_at(buf_, end - 2);
  if ((byte_at(buf_, end - 10) ^ x) != 0) return false;
  const size_t n = (end - head_) / 2 - 6;
  const int index = byte_at(buf_, end - 12) ^ x;
  if (index != static_cast<int>((n - 1) % 32 + 1)) return false;
  LinkSalt salt;
  salt.x = x;
  salt.s1 = byte_at(buf_, end - 8) ^ x;
  salt.s2 = byte_at(buf_, end - 6) ^ x;
  salt.s3 = byte_at(buf_, end - 4) ^ x;
  Gbk plain;
  if (!head_block_holds(n, x, static_cast<int16_t>(index), key_digest(salt, key_check_), &plain))
    return false;
  take(end, std::move(plain), out);
  return true;
}

void LinkStream::take(size_t end, Gbk text, std::vector<Piece>& out) {
  out.push_back(Piece{true, std::move(text), 0});
  head_ = end;
  restart_at_head();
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
  // The block that begins at head_ was tried exactly already.
  const size_t head_n = head_clean_ && (end - head_) % 2 == 0 ? (end - head_) / 2 - 6 : 0;
  for (size_t n = first; n <= last; n += 32) {
    if (!longs.may_hold(n) || n == head_n) continue;
    scratch_.resize(n);
    for (size_t i = 0; i < n; ++i) scratch_[i] = back_[n - 1 - i];
    Opened opened = open_block(scratch_, static_cast<int16_t>(index), h);
    if (!opened.valid) continue;
    const size_t start = end - 2 * (n + 6);
    drop_to(start, out);
    take(end, cut_at_zero(std::move(opened.plain)), out);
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
  if (pending() > 0 && now_ms - since_ms_ > limits_.max_wait_ms) {
    drop_to(buf_.size(), out);
    restart_at_head();
  }
  if (pending() == 0) since_ms_ = now_ms;

  buf_.append(data);
  tries_ = std::min(kMaxTries, tries_ + kTriesPerByte * data.size());
  bool found = false;
  for (size_t end = std::max(scan_, head_ + 1); end <= buf_.size(); ++end) {
    if (hex_value(buf_[end - 1]) < 0) {
      drop_to(end, out);
      restart_at_head();
      continue;
    }
    const size_t run = end - head_;
    if (run % 2 == 0) add_to_sums(run / 2 - 1);
    if (run < kShortestMessage) continue;
    if (head_clean_ && run % 2 == 0 && run <= limits_.max_message_chars &&
        try_head_block(end, out)) {
      found = true;
      continue;
    }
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
