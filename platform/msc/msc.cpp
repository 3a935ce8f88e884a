// The speech library over espeak-ng. A session's text is cut into clauses; each call
// for audio speaks the next clauses (at the engine's own rate, then resampled) until a
// chunk is ready, so a caller that does other work between chunks never waits for the
// whole text at once.
#include "msc.h"

#include <dlfcn.h>
#include <espeak-ng/speak_lib.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "params.h"
#include "resample.h"

namespace {

constexpr size_t kChunkBytes = 4000;  // a quarter second at 8000 samples/s

// espeak-ng runs synchronously: its callback receives the samples of the text being spoken.
std::vector<int16_t>* g_samples = nullptr;
int on_samples(short* wav, int count, espeak_EVENT*) {
  if (wav && count > 0 && g_samples) g_samples->insert(g_samples->end(), wav, wav + count);
  return 0;
}

// espeak-ng keeps generator state in statics that no call resets, so the same text
// would sound slightly different each time. A fresh copy of the engine is loaded for
// every text: the same text and settings always give the same audio.
class Engine {
 public:
  Engine() {
    handle_ = dlopen("libespeak-ng.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    bool bound = bind(initialize_, "espeak_Initialize") && bind(set_callback_, "espeak_SetSynthCallback") &&
                 bind(set_voice_, "espeak_SetVoiceByName") && bind(set_parameter_, "espeak_SetParameter") &&
                 bind(synth_, "espeak_Synth") && bind(terminate_, "espeak_Terminate");
    rate_ = bound ? initialize_(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, espeakINITIALIZE_DONT_EXIT) : -1;
    if (rate_ > 0) set_callback_(on_samples);
  }
  ~Engine() {
    if (rate_ > 0) terminate_();
    if (handle_) dlclose(handle_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int rate() const { return rate_; }

  // Appends the samples at rate(); false when the engine cannot speak.
  bool speak(const msc::SessionSettings& s, const std::string& utf8, std::vector<int16_t>& samples) {
    if (rate_ <= 0) return false;
    if (set_voice_(s.espeak_voice.c_str()) != EE_OK && set_voice_("cmn") != EE_OK) return false;
    set_parameter_(espeakRATE, s.rate_wpm, 0);
    set_parameter_(espeakVOLUME, s.volume, 0);
    g_samples = &samples;
    espeak_ERROR e = synth_(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    g_samples = nullptr;
    return e == EE_OK;
  }

 private:
  template <typename Fn>
  bool bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(handle_, name));
    return fn != nullptr;
  }

  void* handle_ = nullptr;
  int rate_ = -1;
  decltype(&espeak_Initialize) initialize_ = nullptr;
  decltype(&espeak_SetSynthCallback) set_callback_ = nullptr;
  decltype(&espeak_SetVoiceByName) set_voice_ = nullptr;
  decltype(&espeak_SetParameter) set_parameter_ = nullptr;
  decltype(&espeak_Synth) synth_ = nullptr;
  decltype(&espeak_Terminate) terminate_ = nullptr;
};

std::string gbk_to_utf8(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
  std::string out(gbk.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char* dst = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    ++in;  // an invalid byte is skipped
    --in_left;
  }
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// UTF-8 clauses of the text, each with the mark that ends it, so the engine keeps its
// pauses and intonation.
std::vector<std::string> clauses(const std::string& utf8) {
  static const char* const kEnds[] = {"\xE3\x80\x82", "\xEF\xBC\x8C", "\xEF\xBC\x81", "\xEF\xBC\x9F",
                                      "\xEF\xBC\x9B", "\xEF\xBC\x9A", "\xE3\x80\x81",  // 。，！？；：、
                                      ",", ".", "!", "?", ";", ":", "\n"};
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < utf8.size();) {
    size_t mark = 0;
    for (const char* end : kEnds)
      if (utf8.compare(i, std::strlen(end), end) == 0) mark = std::strlen(end);
    if (mark) {
      current.append(utf8, i, mark);
      out.push_back(std::move(current));
      current.clear();
      i += mark;
    } else {
      current.push_back(utf8[i++]);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

struct Session {
  std::string id;
  msc::SessionSettings settings;
  std::vector<std::string> clauses;  // UTF-8, not yet spoken from next_clause on
  size_t next_clause = 0;
  std::vector<uint8_t> audio;  // 16-bit little-endian samples not yet handed out from `handed_out`
  size_t handed_out = 0;
  bool has_text = false;
  int error = kMscSuccess;
};

struct Library {
  std::mutex mutex;
  int logins = 0;
  msc::LoginSettings login;
  std::map<std::string, std::unique_ptr<Session>> sessions;
  unsigned long next_id = 1;
  // Loaded for the first session that speaks and dropped when no session is left, so
  // every synthesis on its own starts from the same engine state.
  std::unique_ptr<Engine> engine;
};

Library& library() {
  static Library lib;
  return lib;
}

// Speaks clauses until a chunk is ready or none is left.
int speak_more(Library& lib, Session& s) {
  if (s.handed_out == s.audio.size()) {
    s.audio.clear();
    s.handed_out = 0;
  }
  while (s.audio.size() - s.handed_out < kChunkBytes && s.next_clause < s.clauses.size()) {
    if (!lib.engine) lib.engine = std::make_unique<Engine>();
    std::vector<int16_t> samples;
    if (!lib.engine->speak(s.settings, s.clauses[s.next_clause++], samples)) return kMscErrorEngine;
    for (int16_t v : msc::resample(samples, lib.engine->rate(), s.settings.sample_rate)) {
      auto u = static_cast<uint16_t>(v);
      s.audio.push_back(static_cast<uint8_t>(u & 0xFF));
      s.audio.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return kMscSuccess;
}

Session* find(Library& lib, const char* id) {
  if (!id) return nullptr;
  auto it = lib.sessions.find(id);
  return it == lib.sessions.end() ? nullptr : it->second.get();
}

template <typename T>
void put(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

extern "C" {

int QTTSInit(const char* login) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  msc::LoginSettings settings;
  if (!login || !msc::parse_login(login, settings)) return kMscErrorInvalidParameter;
  if (lib.logins++ == 0) lib.login = settings;
  return kMscSuccess;
}

const char* QTTSSessionBegin(const char* settings, int* error) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (lib.logins == 0) {
    put(error, static_cast<int>(kMscErrorNotInitialised));
    return nullptr;
  }
  auto s = std::make_unique<Session>();
  if (!msc::parse_session(settings ? settings : "", s->settings)) {
    put(error, static_cast<int>(kMscErrorInvalidParameter));
    return nullptr;
  }
  s->id = "tts-" + std::to_string(lib.next_id++);
  const char* id = s->id.c_str();
  lib.sessions.emplace(s->id, std::move(s));
  put(error, static_cast<int>(kMscSuccess));
  return id;
}

int QTTSTextPut(const char* session, const char* text, unsigned int length, const char* params) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  Session* s = find(lib, session);
  if (!s) return kMscErrorInvalidHandle;
  int result = kMscSuccess;
  if (!text || length == 0 || strnlen(text, length) == 0)
    result = kMscErrorInvalidParameter;
  else if (length > lib.login.max_text_size)
    result = kMscErrorTooLarge;
  if (result != kMscSuccess) {
    s->error = result;
    return result;
  }
  const std::string gbk(text, strnlen(text, length));
  for (auto& clause : clauses(s->settings.utf8_text ? gbk : gbk_to_utf8(gbk))) s->clauses.push_back(std::move(clause));
  s->has_text = true;
  return kMscSuccess;
}

const void* QTTSAudioGet(const char* session, unsigned int* length, int* status, int* error) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  put(length, 0u);
  put(status, static_cast<int>(kMscDataMore));
  Session* s = find(lib, session);
  int failure = kMscSuccess;
  if (!s)
    failure = kMscErrorInvalidHandle;
  else if (s->error)
    failure = s->error;
  else if (!s->has_text)
    failure = kMscErrorInvalidParameter;
  if (failure) {
    put(error, failure);
    return nullptr;
  }
  if (int result = speak_more(lib, *s); result != kMscSuccess) {
    s->error = result;
    put(error, result);
    return nullptr;
  }
  put(error, static_cast<int>(kMscSuccess));
  size_t n = std::min(kChunkBytes, s->audio.size() - s->handed_out);
  const uint8_t* chunk = n ? s->audio.data() + s->handed_out : nullptr;
  s->handed_out += n;
  put(length, static_cast<unsigned>(n));
  if (s->handed_out == s->audio.size() && s->next_clause == s->clauses.size())
    put(status, static_cast<int>(kMscDataEnd));
  return chunk;
}

int QTTSSessionEnd(const char* session, const char* hints) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (!find(lib, session)) return kMscErrorInvalidHandle;
  lib.sessions.erase(session);
  if (lib.sessions.empty()) lib.engine.reset();
  return kMscSuccess;
}

int QTTSFini(void) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (lib.logins == 0) return kMscErrorNotInitialised;
  if (--lib.logins == 0) {
    lib.sessions.clear();
    lib.engine.reset();
  }
  return kMscSuccess;
}

}  // extern "C"
