// The voice operations over the real parts: the speech library R/msc.so loaded by the
// plug-in's binding, and the SILK encoder program started as a real process. The run
// directory is a fresh one whose 幻枢/Expand is the built one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/codepage.h"
#include "child_process.h"
#include "fakes.h"
#include "frame/config.h"
#include "reply/speech_library.h"
#include "reply/voice.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

const fs::path kBuiltRunDir = HS_RUN_DIR;
const std::string kTencentHeader("\x02#!SILK_V3", 10);

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double seconds_of_pcm(size_t bytes) { return bytes / 2.0 / 8000.0; }

double rms(const std::string& pcm) {
  double sum = 0;
  size_t n = pcm.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    auto v = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                  (static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
    sum += double(v) * v;
  }
  return n ? std::sqrt(sum / n) : 0;
}

class VoiceEndToEnd : public ::testing::Test {
 protected:
  VoiceEndToEnd() : speech(make_library_speech(kBuiltRunDir / kSpeechLibraryName)) {
    t.ctx.speech = speech.get();
    fs::create_directory_symlink(kBuiltRunDir / u8"幻枢" / u8"Expand", t.dir.data() / u8"Expand");
  }
  fs::path runtime() const { return t.dir.data() / u8"Runtime"; }

  // The SILK data decoded back to PCM at 8000 samples/s.
  std::string decode(const std::vector<uint8_t>& silk) {
    const fs::path in = t.dir.path() / "decode.silk", out = t.dir.path() / "decode.pcm";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(silk.data()), silk.size());
    const std::vector<std::string> args = {HS_SOURCE_DIR "/platform/tests/silk_decode.js",
                                           (kBuiltRunDir / u8"幻枢" / u8"Expand").string(),
                                           in.string(), out.string(), "8000"};
    EXPECT_EQ(process.start(HS_NODE, args, true), 0);
    return read_file(out);
  }

  test::SpawnProcess process;
  test::TestContext t{{.process = &process}};
  std::unique_ptr<Speech> speech;
};

TEST_F(VoiceEndToEnd, SynthesisGivesEightKilohertzSpeechOfPlausibleLength) {
  const std::string short_pcm = read_file(gbk_to_utf8(synthesize_speech(t.ctx, "小明你好再见")));
  const std::string long_pcm = read_file(
      gbk_to_utf8(synthesize_speech(t.ctx, "小明你好再见，今天天气很好，我们去公园散步")));
  EXPECT_EQ(short_pcm.size() % 2, 0u);
  // Six syllables take about a second or two; the same audio at the engine's own rate
  // (22050 samples/s) would read as nearly three times as long.
  EXPECT_GT(seconds_of_pcm(short_pcm.size()), 0.8);
  EXPECT_LT(seconds_of_pcm(short_pcm.size()), 4.0);
  EXPECT_GT(rms(short_pcm), 300);
  const double ratio = double(long_pcm.size()) / short_pcm.size();
  EXPECT_GT(ratio, 2.0);
  EXPECT_LT(ratio, 5.0);
}

TEST_F(VoiceEndToEnd, TheVoiceSettingsReachTheEngine) {
  struct Case {
    const char* voice;
    const char* speed;
  };
  auto pcm_of = [&](const Case& c) {
    t.set(kConfigIni, "杂项", "发音人", c.voice);
    t.set(kConfigIni, "杂项", "语速", c.speed);
    return read_file(gbk_to_utf8(synthesize_speech(t.ctx, "今天天气很好")));
  };
  const std::string mandarin = pcm_of({"aisjiuxu", "0"});
  EXPECT_TRUE(pcm_of({"nobody", "0"}) == mandarin);  // unknown names speak Mandarin
  EXPECT_LT(pcm_of({"aisjiuxu", "500"}).size(), mandarin.size() * 7 / 10);
}

TEST_F(VoiceEndToEnd, TheSilkFileHasTheTencentHeaderAndDecodesToTheSameLength) {
  t.set(kConfigIni, "杂项", "删除缓存文件", "0");
  const Gbk pcm_path = synthesize_speech(t.ctx, "小明你好再见");
  const std::string pcm = read_file(gbk_to_utf8(pcm_path));
  const std::vector<uint8_t> silk = transcode_to_silk(t.ctx, pcm_path);
  ASSERT_GT(silk.size(), kTencentHeader.size());
  EXPECT_EQ(std::string(silk.begin(), silk.begin() + 10), kTencentHeader);
  EXPECT_EQ(read_file(runtime() / (t.ctx.last_audio_name + ".silk")),
            std::string(silk.begin(), silk.end()));
  EXPECT_LT(silk.size(), pcm.size() / 4);  // compressed
  const std::string decoded = decode(silk);
  EXPECT_NEAR(seconds_of_pcm(decoded.size()), seconds_of_pcm(pcm.size()), 0.1);
  EXPECT_GT(rms(decoded), rms(pcm) / 3);
}

TEST_F(VoiceEndToEnd, AVoiceReplySendsARealVoiceAndLeavesNoScratchFiles) {
  t.host.namecards["555/123"] = "小明";
  SpokenVoiceReply voice;
  voice.reply(t.ctx, "10001", 2, 0, "555", "123", "[@123]你好\\n再见");
  ASSERT_EQ(t.host.uploaded.size(), 1u);
  const std::vector<uint8_t>& silk = t.host.uploaded[0];
  ASSERT_GT(silk.size(), 10u);
  EXPECT_EQ(std::string(silk.begin(), silk.begin() + 10), kTencentHeader);
  EXPECT_EQ(t.host.of("Api_SendMsg"),
            (std::vector<test::Call>{
                {"Api_SendMsg", {"10001", "2", "0", "555", "123", t.host.voicecode}}}));
  EXPECT_TRUE(fs::is_empty(runtime()));
}

TEST_F(VoiceEndToEnd, AHostilePcmPathIsOnlyEverAFileName) {
  const Gbk pcm_path = synthesize_speech(t.ctx, "你好");
  const std::string marker = "hs-voice-marker-" + std::to_string(::getpid());
  const char* kNames[] = {"a b 'c\" d.pcm", "x;touch MARK.pcm", "$(touch MARK).pcm",
                          "`touch MARK`.pcm", "-h"};
  for (const char* name : kNames) {
    std::string file = name;
    for (size_t at; (at = file.find("MARK")) != std::string::npos;) file.replace(at, 4, marker);
    const fs::path odd = t.dir.path() / u8"odd dir; $(x)" / file;
    fs::create_directories(odd.parent_path());
    fs::copy_file(gbk_to_utf8(pcm_path), odd, fs::copy_options::overwrite_existing);
    const std::vector<uint8_t> silk = transcode_to_silk(t.ctx, utf8_to_gbk(odd.string()));
    ASSERT_GT(silk.size(), 10u) << name;
    EXPECT_EQ(std::string(silk.begin(), silk.begin() + 10), kTencentHeader) << name;
  }
  for (const fs::path& dir : {fs::current_path(), t.dir.path(), t.dir.path() / u8"odd dir; $(x)"})
    EXPECT_FALSE(fs::exists(dir / marker)) << dir;
}

TEST_F(VoiceEndToEnd, NoVoiceForATooLongTextOrWithoutTheEncoder) {
  SpokenVoiceReply voice;
  Gbk long_text;
  while (long_text.size() < 10 * 1024) long_text += "好";
  voice.reply(t.ctx, "10001", 2, 0, "555", "123", long_text);  // beyond the SDK's max_text_size
  EXPECT_TRUE(t.host.uploaded.empty());

  fs::remove(t.dir.data() / u8"Expand");
  voice.reply(t.ctx, "10001", 2, 0, "555", "123", "你好");
  EXPECT_TRUE(t.host.uploaded.empty());
  EXPECT_TRUE(t.host.of("Api_SendMsg").empty());
  EXPECT_EQ(t.view.of("log").size(), 2u);
}

}  // namespace
}  // namespace hs
