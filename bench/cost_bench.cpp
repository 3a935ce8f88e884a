// Costs the link cipher and the card builder are measured against: the bare work of one
// message's key digest and check (one MD5 of 8 bytes, one CRC-32 of the message), and
// building the card of a 2 KB answer (about 60 lines of text, a picture link, mentions).
#include <openssl/evp.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <string>

#include "fakes.h"
#include "frame/config.h"
#include "reply/card.h"

namespace {

void BM_BareMd5AndCrc32(benchmark::State& state) {
  const std::string message(state.range(0), 'a');
  const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(salt, sizeof salt, md, &len, EVP_md5(), nullptr);
    uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(message.data()),
                        static_cast<uInt>(message.size()));
    benchmark::DoNotOptimize(md);
    benchmark::DoNotOptimize(crc);
  }
}
BENCHMARK(BM_BareMd5AndCrc32)->Arg(300);

// A game answer of about 2 KB: lines joined by host line breaks, some longer than a card
// piece, a picture link and two mention codes.
std::string answer_2k() {
  std::string text = "[@20002]的背包\\n[http://127.0.0.1/p/1.jpg]\\n";
  for (int i = 0; text.size() < 2048; ++i)
    text += "第" + std::to_string(i) + "件：幻币宝箱×3，经验药水×12\\n";
  return text + "[@10001]";
}

void BM_BuildCard2K(benchmark::State& state) {
  hs::test::TestContext tc;
  tc.set(hs::kConfigIni, "基本配置", "卡片尾巴", "幻枢");
  tc.host.namecards["5000/20002"] = "甲";
  const std::string text = answer_2k();
  hs::build_card(tc.ctx, hs::kStandardCard, "5000", text);
  for (auto _ : state)
    benchmark::DoNotOptimize(hs::build_card(tc.ctx, hs::kStandardCard, "5000", text));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_BuildCard2K)->Unit(benchmark::kMicrosecond);

}  // namespace
