// Sample-rate conversion of 16-bit mono audio with a windowed-sinc low-pass, so that
// speech made at the engine's rate keeps no aliasing above the new Nyquist frequency.
// Needs: nothing.
#pragma once
#include <cstdint>
#include <vector>

namespace msc {

// Converts `in` (at in_rate samples/s) to out_rate samples/s; the output holds
// round(in.size() * out_rate / in_rate) samples. Rates must be positive.
std::vector<int16_t> resample(const std::vector<int16_t>& in, int in_rate, int out_rate);

}  // namespace msc
