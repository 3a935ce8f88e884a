// The link cipher and the stream reassembly: per message, and over long streams of
// messages and of garbage (the work should grow with the data, not its square).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "link/cipher.h"
#include "link/link_stream.h"
#include "link_floods.h"

namespace {

const hs::Gbk kKey = "HuanShuLinkKey16";

class Lcg : public hs::Random {
 public:
  uint32_t below(uint32_t n) override { return (s_ = s_ * 1103515245u + 12345u) % n; }
  double unit() override { return 0; }

 private:
  uint32_t s_ = 1;
};

void BM_Encipher(benchmark::State& state) {
  Lcg random;
  const std::string text(state.range(0), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(hs::link_encipher(text, kKey, random));
}
BENCHMARK(BM_Encipher)->Arg(30)->Arg(300);

void BM_Decipher(benchmark::State& state) {
  Lcg random;
  const std::string m = hs::link_encipher(std::string(state.range(0), 'a'), kKey, random);
  for (auto _ : state) benchmark::DoNotOptimize(hs::link_decipher(m, kKey));
}
BENCHMARK(BM_Decipher)->Arg(30)->Arg(300);

// N messages back to back, fed in 64 KB arrivals.
void BM_StreamMessages(benchmark::State& state) {
  Lcg random;
  std::string all;
  for (int i = 0; i < state.range(0); ++i)
    all += hs::link_encipher("send|20002|10001|第" + std::to_string(i) + "条", kKey, random);
  for (auto _ : state) {
    hs::LinkStream s;
    size_t n = 0;
    for (size_t at = 0; at < all.size(); at += 65536)
      n += s.feed(std::string_view(all).substr(at, 65536), kKey, 0).size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * all.size());
}
BENCHMARK(BM_StreamMessages)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Garbage: random bytes (few hexadecimal runs) or random hexadecimal digits (the worst case).
void BM_StreamGarbage(benchmark::State& state) {
  std::mt19937 gen(1);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string garbage;
  for (int i = 0; i < state.range(0); ++i)
    garbage.push_back(state.range(1) ? kDigits[gen() % 16] : static_cast<char>(gen()));
  for (auto _ : state) {
    hs::LinkStream s;
    for (size_t at = 0; at < garbage.size(); at += 65536)
      benchmark::DoNotOptimize(s.feed(std::string_view(garbage).substr(at, 65536), kKey, 0));
  }
  state.SetBytesProcessed(state.iterations() * garbage.size());
}
BENCHMARK(BM_StreamGarbage)
    ->Args({1 << 20, 0})
    ->Args({1 << 18, 1})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMillisecond);

// 64 KB crafted so that every end position passes the cheap checks of a message's tail
// ("0100" repeated: X, the stored index and its high byte all fit; the search for a
// message after garbage pays), the hexadecimal of "ab" (the length field passes at every
// 32nd end), a run built to pass the length field of the block at its start at every
// other end (the exact test pays: a digest and a constant-time check each time), against
// 64 KB of random hexadecimal digits; fed in 4 KB arrivals as a socket gives them. The
// time per byte is the flood's CPU per byte.
void BM_StreamCrafted(benchmark::State& state) {
  std::string input;
  std::mt19937 gen(3);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char* const kLabels[] = {"random hexadecimal", "\"0100\" repeated",
                                 "hexadecimal of \"ab\" repeated",
                                 "every other end's length field"};
  switch (state.range(0)) {
    case 0:
      while (input.size() < 65536) input.push_back(kDigits[gen() % 16]);
      break;
    case 1:
      input = hs::test::repeated_flood("0100", 65536);
      break;
    case 2:
      input = hs::test::repeated_flood("6162", 65536);
      break;
    default:
      input = hs::test::length_field_flood(65536);
  }
  for (auto _ : state) {
    hs::LinkStream s;
    for (size_t at = 0; at < input.size(); at += 4096)
      benchmark::DoNotOptimize(s.feed(std::string_view(input).substr(at, 4096), kKey, 0));
  }
  state.SetBytesProcessed(state.iterations() * input.size());
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(input.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_StreamCrafted)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Messages whose texts repeat, back to back: each end inside that passes the length
// field costs one exact test.
void BM_StreamRepetitiveMessages(benchmark::State& state) {
  Lcg random;
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += "——";
  std::string all;
  for (int i = 0; i < 100; ++i) all += hs::link_encipher(text, kKey, random);
  for (auto _ : state) {
    hs::LinkStream s;
    size_t n = 0;
    for (size_t at = 0; at < all.size(); at += 65536)
      n += s.feed(std::string_view(all).substr(at, 65536), kKey, 0).size();
    if (n != 100) state.SkipWithError("a message was lost");
  }
  state.SetBytesProcessed(state.iterations() * all.size());
}
BENCHMARK(BM_StreamRepetitiveMessages)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
