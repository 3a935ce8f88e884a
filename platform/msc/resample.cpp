#include "resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace msc {

std::vector<int16_t> resample(const std::vector<int16_t>& in, int in_rate, int out_rate) {
  if (in.empty() || in_rate <= 0 || out_rate <= 0) return {};
  if (in_rate == out_rate) return in;
  // Output sample n lies at input position n * up / down; the fraction repeats with
  // period `up`, so the filter weights are computed once per phase.
  const long g = std::gcd(in_rate, out_rate);
  const long down = in_rate / g, up = out_rate / g;
  // Cut-off relative to the input's Nyquist frequency, a little below the lower one.
  const double cutoff = std::min(1.0, double(up) / double(down)) * 0.95;
  const int half = static_cast<int>(std::ceil(12.0 / cutoff));  // taps on each side
  const size_t taps = 2 * static_cast<size_t>(half);
  auto weight = [&](double x) {
    const double arg = std::numbers::pi * cutoff * x;
    const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
    const double window =
        std::abs(x) >= half ? 0.0 : 0.5 + 0.5 * std::cos(std::numbers::pi * x / half);  // Hann
    return cutoff * sinc * window;
  };
  const size_t phases = static_cast<size_t>(std::min<long>(up, 4096));
  const bool tabled = phases == static_cast<size_t>(up);
  std::vector<double> table;
  if (tabled) {
    table.resize(phases * taps);
    for (size_t p = 0; p < phases; ++p)
      for (size_t j = 0; j < taps; ++j)
        table[p * taps + j] = weight(double(p) / double(up) - (double(j) - half + 1));
  }
  const size_t count =
      static_cast<size_t>(std::llround(double(in.size()) * double(up) / double(down)));
  const long last = static_cast<long>(in.size()) - 1;
  std::vector<int16_t> out(count);
  for (size_t n = 0; n < count; ++n) {
    const long long pos = static_cast<long long>(n) * down;
    const long centre = static_cast<long>(pos / up);
    const size_t phase = static_cast<size_t>(pos % up);
    double sum = 0;
    for (size_t j = 0; j < taps; ++j) {
      const long k = centre - half + 1 + static_cast<long>(j);
      if (k < 0 || k > last) continue;
      sum += in[k] * (tabled ? table[phase * taps + j]
                             : weight(double(phase) / double(up) - (double(j) - half + 1)));
    }
    out[n] = static_cast<int16_t>(std::clamp(std::lround(sum), -32768L, 32767L));
  }
  return out;
}

}  // namespace msc
