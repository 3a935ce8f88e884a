// The production random source: a Mersenne twister seeded from the system's device.
// Needs: nothing.
#pragma once
#include <random>

#include "base/random.h"

namespace hs {

class StdRandom : public Random {
 public:
  StdRandom() : engine_(std::random_device{}()) {}
  uint32_t below(uint32_t n) override {
    return n <= 1 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_);
  }
  double unit() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }

 private:
  std::mt19937 engine_;
};

}  // namespace hs
