// Coverage feedback for libFuzzer from g++'s -fsanitize-coverage=trace-pc: g++ calls
// __sanitizer_cov_trace_pc at the start of every basic block, but libFuzzer only reads
// counters. Each call hashes its return address (the block) with the previous block's
// into a table of 8-bit counters, an edge count as AFL keeps it, and the table is
// registered with libFuzzer before main. Built without coverage itself.
#include <cstddef>
#include <cstdint>

namespace {
constexpr size_t kCounters = size_t{1} << 16;
alignas(64) uint8_t counters[kCounters];
thread_local uintptr_t previous = 0;
}  // namespace

// libFuzzer's; weak so that a build without the engine (a test of this tree) still links.
extern "C" __attribute__((weak)) void __sanitizer_cov_8bit_counters_init(uint8_t* begin,
                                                                         uint8_t* end);

extern "C" void __sanitizer_cov_trace_pc() {
  uintptr_t block = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  block = (block >> 4) ^ (block << 8);
  size_t i = (block ^ previous) & (kCounters - 1);
  previous = block >> 1;
  uint8_t count = static_cast<uint8_t>(counters[i] + 1);
  counters[i] = count ? count : 1;  // a count that wraps never reads as "not seen"
}

__attribute__((constructor)) static void register_counters() {
  if (__sanitizer_cov_8bit_counters_init)
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
}

// g++ also traces floating-point comparisons, which libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
