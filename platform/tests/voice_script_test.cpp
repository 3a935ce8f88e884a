// The two voice exports of the real plug-in, driven through the host's script mode in
// a fresh run directory laid out from the built one (speech library, encoder and all).
#include <gtest/gtest.h>

#include <filesystem>

#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

const std::string kTencentHeaderHex = "02232153494c4b5f5633";  // "\x02#!SILK_V3"

Json call_line(const std::string& name, const char* key, const std::string& value) {
  return Json{{"call", name}, {key, value}};
}

TEST(VoiceExports, SynthesisThenTranscodingThroughTheHost) {
  ScriptHost host;
  host.start();
  host.call("info");

  auto lines = host.exchange(call_line(utf8(u8"语音合成"), "text", utf8(u8"小明你好再见")));
  ASSERT_FALSE(lines.empty());
  const Json& made = lines.back();
  ASSERT_EQ(made.value("export", ""), utf8(u8"语音合成")) << made.dump();
  const fs::path pcm = made.value("result", "");
  EXPECT_EQ(pcm.parent_path(), host.data_dir() / u8"Runtime");
  EXPECT_EQ(pcm.extension(), ".pcm");
  ASSERT_TRUE(fs::exists(pcm));
  EXPECT_GT(fs::file_size(pcm), 16000u);  // over a second at 8000 samples/s, 16 bits

  lines = host.exchange(call_line(utf8(u8"转码_silk"), "path", pcm.string()));
  ASSERT_FALSE(lines.empty());
  const Json& block = lines.back();
  ASSERT_EQ(block.value("export", ""), utf8(u8"转码_silk")) << block.dump();
  ASSERT_TRUE(block["result"].is_object()) << block.dump();
  EXPECT_GT(block["result"].value("bytes", 0), 100);
  EXPECT_EQ(block["result"].value("head", "").substr(0, kTencentHeaderHex.size()),
            kTencentHeaderHex);
  EXPECT_FALSE(fs::exists(pcm)) << "删除缓存文件 missing: the scratch files go";
  EXPECT_TRUE(fs::is_empty(host.data_dir() / u8"Runtime"));
}

TEST(VoiceExports, TranscodingAPathThatHoldsNoAudioGivesNoBlock) {
  ScriptHost host;
  host.start();
  host.call("info");
  const fs::path marker = host.run_dir() / "ran";
  for (const std::string& path :
       {std::string(), (host.run_dir() / "none.pcm").string(), "x.pcm; touch " + marker.string(),
        "$(touch " + marker.string() + ")"}) {
    auto lines = host.exchange(call_line(utf8(u8"转码_silk"), "path", path));
    ASSERT_FALSE(lines.empty()) << path;
    EXPECT_TRUE(lines.back()["result"].is_null()) << lines.back().dump();
  }
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace hs::test
