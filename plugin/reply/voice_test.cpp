// The voice reply over a fake speech SDK (its audio is the text's own bytes, handed
// out in small chunks) and a fake encoder (its SILK file is a header and the PCM).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/codepage.h"
#include "fakes.h"
#include "frame/config.h"
#include "frame/seams.h"
#include "reply/speech_library.h"
#include "reply/voice.h"

namespace hs {
namespace {

namespace fs = std::filesystem;
using test::Call;

constexpr const char* kMd5OfEmpty = "D41D8CD98F00B204E9800998ECF8427E";
constexpr const char* kMd5OfAbc = "900150983CD24FB0D6963F7D28E17F72";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// One step of the SDK's audio: a chunk (null when `bytes` is empty), status, error.
struct Step {
  std::string bytes;
  int status;
  int error;
};

// Records every SDK call. By default a session's audio is the text put, in chunks of
// `chunk` bytes, the last with status 2; `script` replaces that with fixed steps (the
// last step repeats for ever). Empty text: every audio call reports an error.
class FakeSpeech : public Speech {
 public:
  std::vector<Call> calls;
  size_t chunk = 2;
  std::vector<Step> script;
  bool refuse_session = false;

  int init(const Gbk& login) override {
    calls.push_back({"QTTSInit", {login}});
    return 0;
  }
  Gbk session_begin(const Gbk& settings, int& error) override {
    calls.push_back({"QTTSSessionBegin", {settings}});
    error = refuse_session ? 10106 : 0;
    if (refuse_session) return {};
    Gbk id = "s" + std::to_string(++sessions_);
    audio_[id] = {};
    return id;
  }
  int text_put(const Gbk& session, const Gbk& text) override {
    calls.push_back({"QTTSTextPut", {session, text, std::to_string(text.size())}});
    audio_[session] = {text, 0};
    return 0;
  }
  const void* audio_get(const Gbk& session, uint32_t& length, int& status, int& error) override {
    calls.push_back({"QTTSAudioGet", {session}});
    Pending& p = audio_[session];
    Step step;
    if (!script.empty()) {
      step = script[std::min(p.next_step++, script.size() - 1)];
    } else if (p.audio.empty()) {
      step = {"", 0, 10106};
    } else {
      step.bytes = p.audio.substr(p.handed, chunk);
      p.handed += step.bytes.size();
      step.status = p.handed == p.audio.size() ? 2 : 1;
      step.error = 0;
    }
    held_ = step.bytes;
    length = static_cast<uint32_t>(held_.size());
    status = step.status;
    error = step.error;
    return held_.empty() ? nullptr : held_.data();
  }
  int session_end(const Gbk& session, const Gbk& hints) override {
    calls.push_back({"QTTSSessionEnd", {session, hints}});
    return 0;
  }
  int fini() override {
    calls.push_back({"QTTSFini", {}});
    return 0;
  }

  std::vector<Call> of(const std::string& api) const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.api == api) out.push_back(c);
    return out;
  }

 private:
  struct Pending {
    std::string audio;
    size_t handed = 0;
    size_t next_step = 0;
  };
  std::map<Gbk, Pending> audio_;
  int sessions_ = 0;
  std::string held_;
};

// The encoder program: records the call like FakeProcess and, while `works`, writes the
// output file (second argument) as "SILK:" + the input's bytes and exits 0. `status`
// is the exit status otherwise (-1: the program is missing); `partial` is written as
// the output of a failing run.
class FakeEncoder : public test::FakeProcess {
 public:
  bool works = true;
  std::string partial;
  int start(const std::string& program, const std::vector<std::string>& args, bool wait) override {
    int status = FakeProcess::start(program, args, wait);
    if (args.size() < 2) return -1;
    if (!works) {
      if (!partial.empty()) write_file(args[1], partial);
      return status;
    }
    write_file(args[1], "SILK:" + read_file(args[0]));
    return 0;
  }
};

class VoiceTest : public ::testing::Test {
 protected:
  VoiceTest() {
    t.ctx.speech = &speech;
    encoder.result = 1;
  }
  fs::path runtime() const { return t.dir.data() / u8"Runtime"; }
  fs::path scratch(const std::string& name, const char* ext) const {
    return runtime() / (name + ext);
  }
  std::string encoder_path() const { return (t.dir.data() / u8"Expand" / "silk_encoder").string(); }
  Call encoder_call(const fs::path& pcm, const fs::path& silk) const {
    return {"start",
            {encoder_path(), pcm.string(), silk.string(), "-tencent", "-fs_api", "8000", "wait"}};
  }
  std::vector<fs::path> runtime_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(runtime(), ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  FakeSpeech speech;
  FakeEncoder encoder;
  test::TestContext t{{.process = &encoder}};
  SpokenVoiceReply voice;
};

// --- The SDK's texts -------------------------------------------------------------

TEST_F(VoiceTest, SpeechTextsTakeTheSettingsOrTheirDefaults) {
  struct Case {
    std::map<Gbk, Gbk> misc;     // 杂项 key -> value written
    std::map<Gbk, Gbk> service;  // 服务 key -> value written
    Gbk settings, login;
  };
  const Case kCases[] = {
      {{},
       {},
       "ssm=1,ent=Aisound,vcn=aisxyan,spd=0,vol=10,aue=speex;10,auf=audio/L16;rate=8000",
       "server_url=127.0.0.1,appid=d41b6e0c,timeout=30000,coding_libs=speex.dll,max_text_size="
       "4096"},
      {{{"发音人", ""}, {"语速", ""}, {"音量", ""}},
       {{"语音应用", ""}},
       "ssm=1,ent=Aisound,vcn=aisxyan,spd=0,vol=10,aue=speex;10,auf=audio/L16;rate=8000",
       "server_url=127.0.0.1,appid=d41b6e0c,timeout=30000,coding_libs=speex.dll,max_text_size="
       "4096"},
      {{{"发音人", "xiaoyu"}, {"语速", "-250"}, {"音量", "18"}},
       {{"语音服务器", "tts.example:8080"}, {"语音应用", "0123abcd"}},
       "ssm=1,ent=Aisound,vcn=xiaoyu,spd=-250,vol=18,aue=speex;10,auf=audio/L16;rate=8000",
       "server_url=tts.example:8080,appid=0123abcd,timeout=30000,coding_libs=speex.dll,max_text_"
       "size=4096"},
  };
  for (const auto& c : kCases) {
    test::TestContext fresh;
    for (const auto& [k, v] : c.misc) fresh.set(kConfigIni, "杂项", k, v);
    for (const auto& [k, v] : c.service) fresh.set(kConfigIni, "服务", k, v);
    EXPECT_EQ(speech_settings_text(fresh.ctx), c.settings);
    EXPECT_EQ(speech_login_text(fresh.ctx), c.login);
  }
}

// --- Cleaning ----------------------------------------------------------------------

TEST(SpokenText, RemovesTheTargetsCodesAndWhatCannotBeSpoken) {
  const Gbk avatar =
      "[http://q1.qlogo.cn/headimg_dl?bs=qq&dst_uin=123&src_uin=qun.qq.com&fid=blog&spec=100]";
  struct Case {
    Gbk content, card, spoken;
  };
  const Case kCases[] = {
      {"[@123]你好\\n再见", "小明", "小明你好再见"},
      {"[@456]你好", "小明", "小明@456你好"},  // another member: brackets only
      {avatar + "看这里" + avatar, "小明", "小明看这里"},
      {"[http://q1.qlogo.cn/headimg_dl?bs=qq&dst_uin=456&src_uin=qun.qq.com&fid=blog&spec=100]", "",
       "http://q1.qlogo.cn/headimgdl?bs=qq&dstuin=456&srcuin=qun.qq.com&fid=blog&spec=100"},
      {"a_b[c]d\\n", "[小_明]", "小明abcd"},  // the card name is cleaned too
      {"擺沒淺沖", "", "擺沒淺沖"},           // trail bytes [ \ ] _ stay inside their characters
      {"[@123]\\n\\n[]_", "", ""},
      {"\\\\n", "", "\\"},  // one "\\n" taken, one backslash left
  };
  for (const auto& c : kCases)
    EXPECT_EQ(spoken_text(c.content, "123", c.card, "http://q1.qlogo.cn"), c.spoken) << c.content;
}

// --- Synthesis ---------------------------------------------------------------------

TEST_F(VoiceTest, SynthesisMakesTheSdkCallsInOrderAndWritesTheAudio) {
  Gbk path = synthesize_speech(t.ctx, "abc");
  const std::vector<Call> expected = {
      {"QTTSInit", {speech_login_text(t.ctx)}},
      {"QTTSSessionBegin", {speech_settings_text(t.ctx)}},
      {"QTTSTextPut", {"s1", "abc", "3"}},
      {"QTTSAudioGet", {"s1"}},
      {"QTTSAudioGet", {"s1"}},
      {"QTTSSessionEnd", {"s1", "normal end"}},
      {"QTTSFini", {}},
  };
  EXPECT_EQ(speech.calls, expected);
  EXPECT_EQ(t.ctx.last_audio_name, kMd5OfAbc);
  EXPECT_EQ(path, utf8_to_gbk(scratch(kMd5OfAbc, ".pcm").string()));
  EXPECT_EQ(read_file(gbk_to_utf8(path)), "abc");
  EXPECT_EQ(t.pump.pending, 2);  // once per chunk
}

TEST_F(VoiceTest, TheSameTextTwiceGivesTheSameNameAndOneFile) {
  speech.chunk = 1;
  Gbk first = synthesize_speech(t.ctx, "你好再见");
  write_file(gbk_to_utf8(first), "changed");
  Gbk second = synthesize_speech(t.ctx, "你好再见");
  EXPECT_EQ(first, second);
  EXPECT_EQ(read_file(gbk_to_utf8(second)), "你好再见");
  EXPECT_EQ(runtime_files().size(), 1u);
}

TEST_F(VoiceTest, TheChunkLoopCountsOnlyRealChunksAndEndsOnErrorOrStall) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    std::string audio;
    int pumped;    // process_pending calls
    size_t waits;  // wait_ms calls (10 ms each)
  };
  const Case kCases[] = {
      {"empty chunks are skipped", {{"ab", 1, 0}, {"", 1, 0}, {"c", 2, 0}}, "abc", 2, 1},
      {"status 2 without a chunk ends", {{"ab", 1, 0}, {"", 2, 0}}, "ab", 1, 0},
      {"an error ends the loop", {{"ab", 1, 0}, {"", 1, 10200}}, "ab", 1, 0},
      {"an error drops its chunk", {{"ab", 1, 0}, {"zz", 1, 10200}}, "ab", 1, 0},
      {"an SDK that stalls is given up after 30 s", {{"", 1, 0}}, "", 0, 3000},
  };
  for (const auto& c : kCases) {
    test::TestContext fresh;
    FakeSpeech sdk;
    sdk.script = c.script;
    fresh.ctx.speech = &sdk;
    Gbk path = synthesize_speech(fresh.ctx, "abc");
    EXPECT_EQ(read_file(gbk_to_utf8(path)), c.audio) << c.what;
    EXPECT_EQ(fresh.pump.pending, c.pumped) << c.what;
    EXPECT_EQ(fresh.pump.waits, std::vector<int>(c.waits, 10)) << c.what;
    EXPECT_EQ(sdk.calls.back(), (Call{"QTTSFini", {}})) << c.what;
    EXPECT_EQ(sdk.of("QTTSSessionEnd").size(), 1u) << c.what;
  }
}

TEST_F(VoiceTest, FailedSynthesisStillWritesAnEmptyFile) {
  speech.refuse_session = true;
  Gbk refused = synthesize_speech(t.ctx, "abc");
  const std::vector<Call> expected = {
      {"QTTSInit", {speech_login_text(t.ctx)}},
      {"QTTSSessionBegin", {speech_settings_text(t.ctx)}},
      {"QTTSFini", {}},
  };
  EXPECT_EQ(speech.calls, expected);
  EXPECT_EQ(refused, utf8_to_gbk(scratch(kMd5OfEmpty, ".pcm").string()));
  EXPECT_TRUE(fs::exists(scratch(kMd5OfEmpty, ".pcm")));

  t.ctx.speech = nullptr;  // no SDK at all
  t.ctx.last_audio_name = "X";
  EXPECT_EQ(synthesize_speech(t.ctx, "abc"), refused);
  EXPECT_EQ(t.ctx.last_audio_name, kMd5OfEmpty);
}

TEST_F(VoiceTest, AMissingSpeechLibraryGivesNoAudio) {
  EXPECT_EQ(speech_library_path(t.ctx), t.dir.path() / "msc.so");
  auto missing = make_library_speech(speech_library_path(t.ctx));
  int error = 0;
  EXPECT_EQ(missing->init(speech_login_text(t.ctx)), kSpeechLibraryMissing);
  EXPECT_EQ(missing->session_begin(speech_settings_text(t.ctx), error), "");
  EXPECT_EQ(error, kSpeechLibraryMissing);
  t.ctx.speech = missing.get();
  EXPECT_EQ(read_file(gbk_to_utf8(synthesize_speech(t.ctx, "abc"))), "");
  EXPECT_EQ(t.ctx.last_audio_name, kMd5OfEmpty);
}

// --- Transcoding -------------------------------------------------------------------

TEST_F(VoiceTest, TranscodingRunsTheEncoderDirectlyAndReturnsItsFile) {
  Gbk pcm = synthesize_speech(t.ctx, "abc");
  std::vector<uint8_t> silk = transcode_to_silk(t.ctx, pcm);
  EXPECT_EQ(as_text(silk), "SILK:abc");
  EXPECT_EQ(encoder.calls,
            std::vector<Call>{encoder_call(gbk_to_utf8(pcm), scratch(kMd5OfAbc, ".silk"))});
  EXPECT_TRUE(runtime_files().empty());  // 删除缓存文件 missing: both deleted, and no ".cmd" ever
}

TEST_F(VoiceTest, TheCacheSettingKeepsOrDeletesTheScratchFiles) {
  struct Case {
    const char* value;  // nullptr: key missing
    bool deleted;
  };
  const Case kCases[] = {{nullptr, true}, {"1", true}, {"", false}, {"0", false}, {"是", false}};
  for (const auto& c : kCases) {
    FakeSpeech sdk;
    FakeEncoder enc;
    test::TestContext fresh{{.process = &enc}};
    fresh.ctx.speech = &sdk;
    if (c.value) fresh.set(kConfigIni, "杂项", "删除缓存文件", c.value);
    Gbk pcm = synthesize_speech(fresh.ctx, "abc");
    EXPECT_EQ(as_text(transcode_to_silk(fresh.ctx, pcm)), "SILK:abc");
    const fs::path runtime = fresh.dir.data() / u8"Runtime";
    EXPECT_EQ(fs::exists(runtime / (std::string(kMd5OfAbc) + ".pcm")), !c.deleted)
        << (c.value ? c.value : "missing");
    EXPECT_EQ(fs::exists(runtime / (std::string(kMd5OfAbc) + ".silk")), !c.deleted)
        << (c.value ? c.value : "missing");
  }
}

TEST_F(VoiceTest, BeforeAnySynthesisTheSilkFileHasNoName) {
  fs::path pcm = t.dir.path() / "in.pcm";
  write_file(pcm, "abcd");
  t.set(kConfigIni, "杂项", "删除缓存文件", "0");
  EXPECT_EQ(as_text(transcode_to_silk(t.ctx, utf8_to_gbk(pcm.string()))), "SILK:abcd");
  EXPECT_EQ(encoder.calls, std::vector<Call>{encoder_call(pcm, scratch("", ".silk"))});
  EXPECT_EQ(runtime_files(), std::vector<fs::path>{".silk"});
}

TEST_F(VoiceTest, APathIsOneArgumentWhateverItHolds) {
  const char* kNames[] = {"a b.pcm",        "it's \"q\".pcm", "x;rm -rf y.pcm",
                          "$(touch z).pcm", "`id`.pcm",       "语音 文件.pcm"};
  for (const char* name : kNames) {
    encoder.calls.clear();
    fs::path pcm = t.dir.path() / u8"odd" / fs::path(gbk_to_utf8(name));
    write_file(pcm, "abcd");
    EXPECT_EQ(as_text(transcode_to_silk(t.ctx, utf8_to_gbk(pcm.string()))), "SILK:abcd") << name;
    EXPECT_EQ(encoder.calls, std::vector<Call>{encoder_call(pcm, scratch("", ".silk"))}) << name;
    EXPECT_TRUE(fs::exists(pcm)) << "a PCM file outside 幻枢/Runtime is the caller's: " << name;
  }
}

TEST_F(VoiceTest, NoSilkDataWhenThereIsNothingToEncodeOrTheEncoderFails) {
  struct Case {
    const char* what;
    std::string pcm;  // bytes of the PCM file; "-" for no file
    bool works;
    int status;
    std::string partial;
    bool runs;
  };
  const Case kCases[] = {
      {"missing PCM file", "-", true, 0, "", false},
      {"empty PCM file", "", true, 0, "", false},
      {"encoder missing", "abcd", false, -1, "", true},
      {"encoder fails after writing part of its file", "abcd", false, 1, "SILK:ab", true},
  };
  for (const auto& c : kCases) {
    FakeEncoder enc;
    enc.works = c.works;
    enc.result = c.status;
    enc.partial = c.partial;
    test::TestContext fresh{{.process = &enc}};
    fresh.ctx.last_audio_name = "N";
    fresh.set(kConfigIni, "杂项", "删除缓存文件", "0");
    const fs::path silk = fresh.dir.data() / u8"Runtime" / "N.silk";
    write_file(silk, "SILK:stale");  // left by an earlier run
    fs::path pcm = fresh.dir.path() / "in.pcm";
    if (c.pcm != "-") write_file(pcm, c.pcm);
    EXPECT_TRUE(transcode_to_silk(fresh.ctx, utf8_to_gbk(pcm.string())).empty()) << c.what;
    EXPECT_EQ(enc.calls.size(), c.runs ? 1u : 0u) << c.what;
    EXPECT_FALSE(fs::exists(silk)) << c.what;
  }
}

TEST_F(VoiceTest, OnlyAPcmFileInTheRuntimeFolderIsDeleted) {
  fs::path inside = runtime() / "mine.pcm";
  fs::path sneaky = runtime() / ".." / "outside.pcm";
  fs::path outside = t.dir.path() / "theirs.pcm";
  for (const fs::path& p : {inside, sneaky, outside}) write_file(p, "abcd");
  for (const fs::path& p : {inside, sneaky, outside})
    transcode_to_silk(t.ctx, utf8_to_gbk(p.string()));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(sneaky));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(VoiceTest, APcmPathNamingTheSilkFileItselfIsLeftAlone) {
  t.ctx.last_audio_name = "N";
  write_file(scratch("N", ".silk"), "abcd");
  EXPECT_TRUE(transcode_to_silk(t.ctx, utf8_to_gbk(scratch("N", ".silk").string())).empty());
  EXPECT_TRUE(encoder.calls.empty());
  EXPECT_EQ(read_file(scratch("N", ".silk")), "abcd");
}

// --- The voice reply ---------------------------------------------------------------

TEST_F(VoiceTest, VoiceReplyUploadsAndSendsTheSpokenAnswer) {
  t.host.namecards["555/123"] = "a";
  voice.reply(t.ctx, "10001", 2, 0, "555", "123", "[@123]b\\nc");
  EXPECT_EQ(speech.of("QTTSTextPut"), (std::vector<Call>{{"QTTSTextPut", {"s1", "abc", "3"}}}));
  const std::vector<Call> host = {
      {"Api_GetNameCard", {"10001", "555", "123"}},
      {"Api_UploadVoice", {"10001", "8"}},
      {"Api_SendMsg", {"10001", "2", "0", "555", "123", t.host.voicecode}},
  };
  EXPECT_EQ(t.host.calls, host);
  ASSERT_EQ(t.host.uploaded.size(), 1u);
  EXPECT_EQ(as_text(t.host.uploaded[0]), "SILK:abc");
  const std::vector<Call> log = {
      {"log", {"14:7:9", "提示", "Zev", "Lab尝试发送语音=>" + Gbk(kMd5OfAbc) + ".amr_ml"}}};
  EXPECT_EQ(t.view.of("log"), log);
}

TEST_F(VoiceTest, NothingIsSentWithoutAVoiceButTheLogRowIsWritten) {
  struct Case {
    const char* what;
    Gbk content;
    bool encoder_works;
    Gbk logged_name;
  };
  const Case kCases[] = {
      {"a text that cleans to nothing", "[@123]\\n[]_", true, kMd5OfEmpty},
      {"an encoder that fails", "abc", false, kMd5OfAbc},
  };
  for (const auto& c : kCases) {
    FakeSpeech sdk;
    FakeEncoder enc;
    enc.works = c.encoder_works;
    enc.result = c.encoder_works ? 0 : 1;
    test::TestContext fresh{{.process = &enc}};
    fresh.ctx.speech = &sdk;
    voice.reply(fresh.ctx, "10001", 2, 0, "555", "123", c.content);
    EXPECT_EQ(fresh.host.calls, (std::vector<Call>{{"Api_GetNameCard", {"10001", "555", "123"}}}))
        << c.what;
    const std::vector<Call> log = {
        {"log", {"14:7:9", "提示", "Zev", "Lab尝试发送语音=>" + c.logged_name + ".amr_ml"}}};
    EXPECT_EQ(fresh.view.of("log"), log) << c.what;
  }
}

TEST_F(VoiceTest, ALongTextReachesTheSdkWholeAndEnds) {
  const Gbk text(10 * 1024, 'x');
  speech.chunk = 4000;
  voice.reply(t.ctx, "10001", 2, 0, "555", "123", text);
  EXPECT_EQ(speech.of("QTTSTextPut"), (std::vector<Call>{{"QTTSTextPut", {"s1", text, "10240"}}}));
  ASSERT_EQ(t.host.uploaded.size(), 1u);
  EXPECT_EQ(as_text(t.host.uploaded[0]), "SILK:" + text);
}

TEST_F(VoiceTest, AVoiceReplyRunByThePumpMidSynthesisKeepsBothVoicesApart) {
  t.host.namecards["555/1"] = "x";
  t.host.namecards["555/2"] = "a";
  bool nested = false;
  t.pump.on_pump = [&] {
    if (nested) return;
    nested = true;
    voice.reply(t.ctx, "10001", 2, 0, "555", "2", "bc");
  };
  voice.reply(t.ctx, "10001", 2, 0, "555", "1", "yz");
  ASSERT_EQ(t.host.uploaded.size(), 2u);
  EXPECT_EQ(as_text(t.host.uploaded[0]), "SILK:abc");  // the inner reply finishes first
  EXPECT_EQ(as_text(t.host.uploaded[1]), "SILK:xyz");
  EXPECT_EQ(
      t.host.of("Api_SendMsg"),
      (std::vector<Call>{{"Api_SendMsg", {"10001", "2", "0", "555", "2", t.host.voicecode}},
                         {"Api_SendMsg", {"10001", "2", "0", "555", "1", t.host.voicecode}}}));
  EXPECT_EQ(t.ctx.last_audio_name, "D16FB36F0911F878998C136191AF705E");  // MD5("xyz")
}

}  // namespace
}  // namespace hs
