#include "link/link_stream.h"

#include "link/cipher.h"

namespace hs {

using namespace link_detail;

namespace {

constexpr size_t kShortestMessage = 20;  // an empty plaintext: 10 bytes

uint8_t byte_at(const std::string& s, size_t pos) {
  return static_cast<uint8_t>((hex_value(s[pos]) << 4) | hex_value(s[pos + 1]));
}

Gbk cut_at_zero(std::string text) {
  auto z = text.find('\0');
  if (z != std::string::npos) text.resize(z);
  return text;
}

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

// Whether a message ends just before `end`. Every byte of [head_, end) is a digit.
// The tail of a message is fixed by its form: X unmasked last, before it S1 S2 S3 and
// the stored index, a 16-bit value 1..32 whose high byte is therefore X itself. The
// stored index also fixes the block length modulo 32, so few starts are tried.
bool LinkStream::try_end(size_t end, std::vector<Piece>& out) {
  const uint8_t x = byte_at(buf_, end - 2);
  if ((byte_at(buf_, end - 10) ^ x) != 0) return false;
  const int index = byte_at(buf_, end - 12) ^ x;
  if (index < 1 || index > 32) return false;
  LinkSalt salt;
  salt.x = x;
  salt.s1 = byte_at(buf_, end - 8) ^ x;
  salt.s2 = byte_at(buf_, end - 6) ^ x;
  salt.s3 = byte_at(buf_, end - 4) ^ x;
  const Digest h = key_digest(salt, key_check_);
  const size_t room = end - head_;
  for (size_t n = index; ; n += 32) {
    const size_t chars = 2 * (n + 6);
    if (chars > room || chars > limits_.max_message_chars) break;
    if (n < 4) continue;  // every block holds at least the 4 check bytes
    const size_t start = end - chars;
    scratch_.resize(n);
    for (size_t i = 0; i < n; ++i) scratch_[i] = byte_at(buf_, start + 2 * i) ^ x;
    Opened opened = open_block(scratch_, static_cast<int16_t>(index), h);
    if (!opened.valid) continue;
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

std::vector<LinkStream::Piece> LinkStream::feed(std::string_view data, GbkView key, int64_t now_ms) {
  std::vector<Piece> out;
  if (key != key_ || scan_ == 0) {
    key_ = Gbk(key);
    key_check_ = crc32_of(key_);
    scan_ = head_;  // ends examined under another key count again
  }
  if (pending() > 0 && now_ms - since_ms_ > limits_.max_wait_ms) drop_to(buf_.size(), out);
  if (pending() == 0) since_ms_ = now_ms;

  buf_.append(data);
  bool found = false;
  for (size_t end = std::max(scan_, head_ + 1); end <= buf_.size(); ++end) {
    if (hex_value(buf_[end - 1]) < 0) {
      drop_to(end, out);
      continue;
    }
    if (end - head_ >= kShortestMessage && try_end(end, out)) found = true;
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
