// The SILK encoder program on its own: its command line, its two file forms, and
// that a failed run leaves no output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "fakes.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

const fs::path kEncoder = fs::path(HS_RUN_DIR) / u8"幻枢" / u8"Expand" / "silk_encoder";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Half a second of a 300 Hz tone, 16-bit little-endian at 8000 samples/s.
std::string tone_pcm() {
  std::string pcm;
  for (int i = 0; i < 4000; ++i) {
    auto v = static_cast<int16_t>(8000 * ((i / 13) % 2 ? 1 : -1));
    pcm.push_back(static_cast<char>(v & 0xFF));
    pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return pcm;
}

TEST(SilkEncoder, CommandLinesAndTheirResults) {
  test::TempRunDir dir;
  const fs::path in = dir.path() / "in.pcm", empty = dir.path() / "empty.pcm",
                 out = dir.path() / "out.silk";
  std::ofstream(in, std::ios::binary) << tone_pcm();
  std::ofstream(empty, std::ios::binary).flush();
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the two files
    fs::path input;
    int status;
    std::string head;  // expected start of the output; empty: no output file
    std::string tail;
  };
  const Case kCases[] = {
      {"Tencent form",
       {"-tencent", "-fs_api", "8000"},
       in,
       0,
       std::string("\x02#!SILK_V3", 10),
       ""},
      {"plain form ends in -1", {"-Fs_API", "8000", "-quiet"}, in, 0, "#!SILK_V3", "\xFF\xFF"},
      {"missing input", {"-tencent", "-fs_api", "8000"}, dir.path() / "none.pcm", 1, "", ""},
      {"empty input", {"-tencent", "-fs_api", "8000"}, empty, 1, "", ""},
      {"unknown option", {"-tencent", "-loss", "5"}, in, 2, "", ""},
      {"rate it cannot take", {"-fs_api", "11025"}, in, 2, "", ""},
      {"rate without value", {"-fs_api"}, in, 2, "", ""},
  };
  test::SpawnProcess process;
  for (const auto& c : kCases) {
    fs::remove(out);
    std::vector<std::string> args{c.input.string(), out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(process.start(kEncoder.string(), args, true), c.status) << c.what;
    if (c.head.empty()) {
      EXPECT_FALSE(fs::exists(out)) << c.what;
      continue;
    }
    const std::string silk = read_file(out);
    EXPECT_EQ(silk.substr(0, c.head.size()), c.head) << c.what;
    if (!c.tail.empty()) {
      EXPECT_EQ(silk.substr(silk.size() - c.tail.size()), c.tail) << c.what;
    }
  }
  EXPECT_EQ(process.start(kEncoder.string(), {in.string()}, true), 2) << "one file only";
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos)
        << "no temporary file left";
}

}  // namespace
}  // namespace hs
