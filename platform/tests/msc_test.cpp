// The speech library: its parameter texts, its resampler and its six calls over the
// real espeak-ng engine.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "fakes.h"
#include "msc.h"
#include "params.h"
#include "resample.h"

namespace {

constexpr const char* kLogin =
    "server_url=127.0.0.1,appid=d41b6e0c,timeout=30000,coding_libs=speex.dll,max_text_size=4096";
constexpr const char* kSettings =
    "ssm=1,ent=Aisound,vcn=aisxyan,spd=0,vol=10,aue=speex;10,auf=audio/L16;rate=8000";

TEST(MscParams, SessionSettingsMapOntoTheEngine) {
  struct Case {
    const char* text;
    bool ok;
    const char* voice;
    int rate_wpm, volume, sample_rate;
    bool utf8;
  };
  const Case kCases[] = {
      {kSettings, true, "cmn+f3", 175, 100, 8000, false},
      {"", true, "cmn", 175, 100, 16000, false},
      {"vcn=XiaoYu,spd=500,vol=20", true, "cmn+m3", 350, 200, 16000, false},
      {"vcn=nobody,spd=-500,vol=0", true, "cmn", 88, 0, 16000, false},
      {"vcn=xiaomei,spd=fast,vol=x-loud", true, "yue+f3", 247, 180, 16000, false},
      {"vcn=henry,spd=9999,vol=-4", true, "en", 350, 0, 16000, false},
      {"vcn=,spd=abc,vol=", true, "cmn", 175, 100, 16000, false},
      {" vcn = aisjiuxu , tte=UTF8, auf=audio/L16;rate=16000;x=y", true, "cmn", 175, 100, 16000,
       true},
      {"auf=audio/L16;rate=100", false, "", 0, 0, 0, false},
      {"auf=audio/L16;rate=8k", false, "", 0, 0, 0, false},
      {"auf=audio/mp3", false, "", 0, 0, 0, false},
  };
  for (const auto& c : kCases) {
    msc::SessionSettings s;
    ASSERT_EQ(msc::parse_session(c.text, s), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(s.espeak_voice, c.voice) << c.text;
    EXPECT_EQ(s.rate_wpm, c.rate_wpm) << c.text;
    EXPECT_EQ(s.volume, c.volume) << c.text;
    EXPECT_EQ(s.sample_rate, c.sample_rate) << c.text;
    EXPECT_EQ(s.utf8_text, c.utf8) << c.text;
  }
}

TEST(MscParams, LoginNeedsAnApplicationId) {
  struct Case {
    const char* text;
    bool ok;
    size_t max_text_size;
  };
  const Case kCases[] = {
      {kLogin, true, 4096},
      {"appid=x,max_text_size=100", true, 100},
      {"appid=x,max_text_size=0", true, 4096},
      {"server_url=127.0.0.1,appid=", false, 4096},
      {"", false, 4096},
  };
  for (const auto& c : kCases) {
    msc::LoginSettings s;
    EXPECT_EQ(msc::parse_login(c.text, s), c.ok) << c.text;
    EXPECT_EQ(s.max_text_size, c.max_text_size) << c.text;
  }
}

// --- Resampling ----------------------------------------------------------------

std::vector<int16_t> tone(double hz, int rate, double seconds, double amplitude = 10000) {
  std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
  return out;
}

double rms(const std::vector<int16_t>& v, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, v.size());
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

int zero_crossings(const std::vector<int16_t>& v) {
  int n = 0;
  for (size_t i = 1; i < v.size(); ++i) n += (v[i - 1] < 0) != (v[i] < 0);
  return n;
}

TEST(Resample, KeepsTonesBelowTheNewNyquistFrequencyAndRemovesThoseAbove) {
  const auto low = msc::resample(tone(440, 22050, 1.0), 22050, 8000);
  ASSERT_EQ(low.size(), 8000u);
  EXPECT_NEAR(zero_crossings(low), 880, 4);
  EXPECT_NEAR(rms(low, 100, 7900), 10000 / std::sqrt(2.0), 200);

  const auto high = msc::resample(tone(6000, 22050, 1.0), 22050, 8000);
  EXPECT_LT(rms(high, 100, 7900), 70);  // at least 40 dB down

  const auto up = msc::resample(tone(440, 8000, 0.5), 8000, 16000);
  ASSERT_EQ(up.size(), 8000u);
  EXPECT_NEAR(zero_crossings(up), 440, 4);

  EXPECT_TRUE(msc::resample({}, 22050, 8000).empty());
  const std::vector<int16_t> same = {1, -2, 3};
  EXPECT_EQ(msc::resample(same, 8000, 8000), same);
}

// --- The library's calls ---------------------------------------------------------

struct Spoken {
  std::string audio;
  std::vector<unsigned> chunks;
  int last_status = 0;
};

// One whole synthesis through the six calls; every call must succeed.
Spoken speak(const std::string& settings, const std::string& text) {
  Spoken out;
  EXPECT_EQ(QTTSInit(kLogin), kMscSuccess);
  int error = -1;
  const char* session = QTTSSessionBegin(settings.c_str(), &error);
  EXPECT_EQ(error, kMscSuccess);
  EXPECT_NE(session, nullptr);
  if (!session) return out;
  const std::string id = session;
  EXPECT_EQ(QTTSTextPut(id.c_str(), text.c_str(), static_cast<unsigned>(text.size()), ""),
            kMscSuccess);
  for (int i = 0; i < 100000 && out.last_status != kMscDataEnd; ++i) {
    unsigned length = 0;
    const void* chunk = QTTSAudioGet(id.c_str(), &length, &out.last_status, &error);
    EXPECT_EQ(error, kMscSuccess);
    if (error) break;
    if (chunk && length) {
      out.audio.append(static_cast<const char*>(chunk), length);
      out.chunks.push_back(length);
    }
  }
  EXPECT_EQ(QTTSSessionEnd(id.c_str(), "normal end"), kMscSuccess);
  EXPECT_EQ(QTTSFini(), kMscSuccess);
  return out;
}

std::vector<int16_t> samples(const std::string& audio) {
  std::vector<int16_t> out(audio.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(audio[2 * i]) |
                                  (static_cast<uint8_t>(audio[2 * i + 1]) << 8));
  return out;
}

double seconds_at(const std::string& audio, int rate) { return audio.size() / 2.0 / rate; }

TEST(MscLibrary, SpeaksMandarinInChunksUntilComplete) {
  Spoken s = speak(kSettings, "小明你好再见");
  EXPECT_EQ(s.last_status, kMscDataEnd);
  EXPECT_EQ(s.audio.size() % 2, 0u);
  ASSERT_GT(s.chunks.size(), 1u);
  for (unsigned c : s.chunks) EXPECT_LE(c, 4000u);
  EXPECT_GT(seconds_at(s.audio, 8000), 0.8);  // six syllables
  EXPECT_LT(seconds_at(s.audio, 8000), 4.0);
  EXPECT_GT(rms(samples(s.audio)), 300);
}

TEST(MscLibrary, SettingsChangeVoiceSpeedVolumeAndRate) {
  const std::string text = "今天天气很好我们去公园散步";
  const auto base = speak("vcn=aisjiuxu,auf=audio/L16;rate=8000", text).audio;
  // Any name the library does not know speaks with the Mandarin voice.
  EXPECT_TRUE(speak("vcn=nobody,auf=audio/L16;rate=8000", text).audio == base);
  EXPECT_TRUE(speak("vcn=aisjiuxu,auf=audio/L16;rate=8000", text).audio == base)
      << "the same text sounds the same";
  EXPECT_FALSE(speak("vcn=henry,auf=audio/L16;rate=8000", text).audio == base);

  const auto fast = speak("vcn=aisjiuxu,spd=500,auf=audio/L16;rate=8000", text).audio;
  const auto slow = speak("vcn=aisjiuxu,spd=-500,auf=audio/L16;rate=8000", text).audio;
  EXPECT_LT(fast.size() * 10, slow.size() * 6);

  const double quiet =
      rms(samples(speak("vcn=aisjiuxu,vol=2,auf=audio/L16;rate=8000", text).audio));
  const double loud =
      rms(samples(speak("vcn=aisjiuxu,vol=18,auf=audio/L16;rate=8000", text).audio));
  EXPECT_LT(quiet * 4, loud);

  const auto wide = speak("vcn=aisjiuxu,auf=audio/L16;rate=16000", text).audio;
  EXPECT_NEAR(double(wide.size()) / base.size(), 2.0, 0.01);
}

TEST(MscLibrary, CallsOutOfOrderOrWithBadInputFail) {
  int error = 0;
  EXPECT_EQ(QTTSSessionBegin(kSettings, &error), nullptr);
  EXPECT_EQ(error, kMscErrorNotInitialised);
  EXPECT_EQ(QTTSFini(), kMscErrorNotInitialised);
  EXPECT_EQ(QTTSInit("server_url=127.0.0.1"), kMscErrorInvalidParameter);
  EXPECT_EQ(QTTSInit(nullptr), kMscErrorInvalidParameter);
  EXPECT_EQ(QTTSSessionBegin(kSettings, &error), nullptr);  // the failed logins count for nothing

  ASSERT_EQ(QTTSInit(kLogin), kMscSuccess);
  EXPECT_EQ(QTTSSessionBegin("auf=audio/mp3", &error), nullptr);
  EXPECT_EQ(error, kMscErrorInvalidParameter);
  EXPECT_EQ(QTTSTextPut("no-such-session", "你好", 4, ""), kMscErrorInvalidHandle);
  EXPECT_EQ(QTTSSessionEnd("no-such-session", "normal end"), kMscErrorInvalidHandle);

  struct Case {
    const char* what;
    std::string text;  // "-": no text put at all
    int put_result;
  };
  const Case kCases[] = {
      {"no text put", "-", kMscSuccess},
      {"empty text", "", kMscErrorInvalidParameter},
      {"text beyond max_text_size", std::string(4097, 'a'), kMscErrorTooLarge},
  };
  for (const auto& c : kCases) {
    const char* session = QTTSSessionBegin(kSettings, &error);
    ASSERT_NE(session, nullptr);
    const std::string id = session;
    if (c.text != "-") {
      EXPECT_EQ(QTTSTextPut(id.c_str(), c.text.c_str(), static_cast<unsigned>(c.text.size()), ""),
                c.put_result)
          << c.what;
    }
    unsigned length = 1;
    int status = 0;
    EXPECT_EQ(QTTSAudioGet(id.c_str(), &length, &status, &error), nullptr) << c.what;
    EXPECT_NE(error, kMscSuccess) << c.what;
    EXPECT_EQ(length, 0u) << c.what;
    EXPECT_EQ(QTTSSessionEnd(id.c_str(), "normal end"), kMscSuccess) << c.what;
  }
  EXPECT_EQ(QTTSFini(), kMscSuccess);
}

TEST(MscLibrary, NestedLoginsKeepSessionsUntilTheLastLogout) {
  ASSERT_EQ(QTTSInit(kLogin), kMscSuccess);
  int error = 0;
  const std::string id = QTTSSessionBegin(kSettings, &error);
  Spoken inner = speak(kSettings, "你好");  // a whole synthesis in between
  EXPECT_FALSE(inner.audio.empty());
  EXPECT_EQ(QTTSTextPut(id.c_str(), "再见", 4, ""), kMscSuccess);
  EXPECT_EQ(QTTSFini(), kMscSuccess);
  EXPECT_EQ(QTTSTextPut(id.c_str(), "再见", 4, ""), kMscErrorInvalidHandle);
}

// A copy of the library in a directory of its own, beside an engine program given as a
// shell script, so that an engine that fails, stalls or misbehaves can be tried.
class EngineStandIn {
 public:
  explicit EngineStandIn(const char* speaker_script) {
    namespace fs = std::filesystem;
    fs::copy_file(fs::path(HS_RUN_DIR) / "msc.so", dir_.path() / "msc.so");
    if (speaker_script) {
      std::ofstream(dir_.path() / "msc_speaker") << "#!/bin/sh\n" << speaker_script << "\n";
      fs::permissions(dir_.path() / "msc_speaker", fs::perms::owner_all);
    }
    handle_ = dlopen((dir_.path() / "msc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    init = reinterpret_cast<decltype(init)>(dlsym(handle_, "QTTSInit"));
    begin = reinterpret_cast<decltype(begin)>(dlsym(handle_, "QTTSSessionBegin"));
    text_put = reinterpret_cast<decltype(text_put)>(dlsym(handle_, "QTTSTextPut"));
    audio_get = reinterpret_cast<decltype(audio_get)>(dlsym(handle_, "QTTSAudioGet"));
    end = reinterpret_cast<decltype(end)>(dlsym(handle_, "QTTSSessionEnd"));
    fini = reinterpret_cast<decltype(fini)>(dlsym(handle_, "QTTSFini"));
  }
  ~EngineStandIn() {
    if (handle_) dlclose(handle_);
  }
  bool loaded() const { return handle_ && init && init != &QTTSInit; }

  struct Result {
    std::vector<std::string> chunks;
    int error = 0;
    int status = 0;
  };
  // Logs in with `timeout`, speaks "你好" and takes audio until the end or an error.
  Result run(int timeout_ms) {
    Result r;
    std::string login = "appid=x,timeout=" + std::to_string(timeout_ms);
    init(login.c_str());
    int error = 0;
    std::string id = begin(kSettings, &error);
    text_put(id.c_str(), "你好", 4, "");
    for (int i = 0; i < 1000 && r.status != kMscDataEnd && !r.error; ++i) {
      unsigned length = 0;
      const void* chunk = audio_get(id.c_str(), &length, &r.status, &r.error);
      if (chunk && length) r.chunks.emplace_back(static_cast<const char*>(chunk), length);
    }
    end(id.c_str(), "normal end");
    fini();
    return r;
  }

  decltype(&QTTSInit) init = nullptr;
  decltype(&QTTSSessionBegin) begin = nullptr;
  decltype(&QTTSTextPut) text_put = nullptr;
  decltype(&QTTSAudioGet) audio_get = nullptr;
  decltype(&QTTSSessionEnd) end = nullptr;
  decltype(&QTTSFini) fini = nullptr;

 private:
  hs::test::TempRunDir dir_;
  void* handle_ = nullptr;
};

TEST(MscLibrary, AnEngineThatIsMissingFailsStallsOrSplitsASampleEndsTheAudioCleanly) {
  struct Case {
    const char* what;
    const char* script;  // nullptr: no engine program
    std::vector<std::string> chunks;
    int error;
  };
  const Case kCases[] = {
      {"missing engine", nullptr, {}, kMscErrorEngine},
      {"engine fails after some audio", "printf abc; exit 1", {"ab"}, kMscErrorEngine},
      {"engine stalls past the time-out", "exec sleep 30", {}, kMscErrorEngine},
      {"a sample split between two writes is handed out whole",
       "printf a; sleep 0.1; printf bcd; exit 0",
       {"abcd"},
       kMscSuccess},
      {"a trailing half sample is dropped", "printf abcde", {"abcd"}, kMscSuccess},
  };
  for (const auto& c : kCases) {
    EngineStandIn lib(c.script);
    ASSERT_TRUE(lib.loaded()) << c.what;
    auto r = lib.run(c.error && c.script ? 300 : 5000);
    EXPECT_EQ(r.chunks, c.chunks) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    if (!c.error) {
      EXPECT_EQ(r.status, kMscDataEnd) << c.what;
    }
  }
}

}  // namespace
