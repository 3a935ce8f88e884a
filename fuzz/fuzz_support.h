// Helpers of the fuzz targets: a reader over the input bytes, a random source drawn
// from the input (so a crash replays), and the check that turns a broken property
// into a crash libFuzzer keeps.
// Needs: nothing (the targets link the modules they drive).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/random.h"

namespace hs::fuzz {

// A broken property: print what and where, then abort so that the input is kept.
#define HS_FUZZ_CHECK(cond, what)                                                       \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// Takes the input apart from its front: single bytes, and pieces up to a zero byte
// (the host's texts are zero-terminated, so a zero byte is a natural separator).
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return rest_.empty(); }
  uint8_t byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view piece() {
    size_t nul = rest_.find('\0');
    std::string_view p = rest_.substr(0, nul);
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return p;
  }
  std::string_view rest() {
    std::string_view r = rest_;
    rest_ = {};
    return r;
  }

 private:
  std::string_view rest_;
};

// A deterministic random source seeded from the input.
class InputRandom : public Random {
 public:
  explicit InputRandom(std::string_view seed) {
    for (unsigned char c : seed) state_ = (state_ ^ c) * 0x100000001B3ull;
    if (!state_) state_ = 1;
  }
  uint32_t below(uint32_t n) override { return n ? static_cast<uint32_t>(next() % n) : 0; }
  double unit() override { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint64_t state_ = 0xCBF29CE484222325ull;
};

}  // namespace hs::fuzz
