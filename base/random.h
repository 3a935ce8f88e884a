// The random source as a seam: uniform integers and reals. The production source is
// std_random.h; tests use a fake that gives chosen values.
// Needs: nothing.
#pragma once
#include <cstdint>

namespace hs {

class Random {
 public:
  virtual ~Random() = default;
  // Uniform integer in [0, n); n >= 1.
  virtual uint32_t below(uint32_t n) = 0;
  // Uniform real in [0, 1).
  virtual double unit() = 0;
};

}  // namespace hs
