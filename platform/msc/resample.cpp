#include "resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace msc {

std::vector<int16_t> resample(const std::vector<int16_t>& in, int in_rate, int out_rate) {
  if (in.empty() || in_rate <= 0 || out_rate <= 0) return {};
  if (in_rate == out_rate) return in;
  const double step = static_cast<double>(in_rate) / out_rate;  // input samples per output sample
  // Cut-off relative to the input's Nyquist frequency, a little below the lower one.
  const double cutoff = std::min(1.0, 1.0 / step) * 0.95;
  const int half = static_cast<int>(std::ceil(12.0 / cutoff));  // taps on each side
  const size_t count = static_cast<size_t>(std::llround(in.size() / step));
  const long last = static_cast<long>(in.size()) - 1;
  std::vector<int16_t> out(count);
  for (size_t n = 0; n < count; ++n) {
    const double t = n * step;
    const long centre = static_cast<long>(std::floor(t));
    double sum = 0;
    for (long k = std::max(0L, centre - half + 1); k <= std::min(last, centre + half); ++k) {
      const double x = t - k;
      const double arg = std::numbers::pi * cutoff * x;
      const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
      const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / half);  // Hann
      sum += in[k] * cutoff * sinc * window;
    }
    out[n] = static_cast<int16_t>(std::clamp(std::lround(sum), -32768L, 32767L));
  }
  return out;
}

}  // namespace msc
