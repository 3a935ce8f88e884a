// The speech library over espeak-ng. Each session's text is spoken by its own engine
// process (msc_speaker, beside this library), which hands the audio over clause by
// clause through a pipe; each call for audio returns what has arrived, so a caller
// that does other work between chunks never waits for the whole text at once. A
// session whose engine stays silent for the login's time-out fails.
#include "msc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/process.h"
#include "params.h"

namespace {

constexpr size_t kChunkBytes = 4000;  // a quarter second at 8000 samples/s
constexpr const char* kSpeakerName = "msc_speaker";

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

// The engine program lies beside this library (found through a function of its own:
// an exported one could resolve to another copy of the library).
std::string speaker_program() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&speaker_program), &info) || !info.dli_fname)
    return kSpeakerName;
  return (std::filesystem::path(info.dli_fname).parent_path() / kSpeakerName).string();
}

// One engine process: the text on its standard input, the audio from its standard output.
class Speaker {
 public:
  enum class Got { kData, kEnd, kFailed };

  ~Speaker() { stop(); }

  bool start(const msc::SessionSettings& s, const std::string& utf8_text) {
    int text_fd = memfd_create("msc-text", MFD_CLOEXEC);
    if (text_fd < 0) return false;
    const bool written = hs::write_all(text_fd, utf8_text) && lseek(text_fd, 0, SEEK_SET) == 0;
    const hs::Launch launch{.program = speaker_program(),
                            .args = {s.espeak_voice, std::to_string(s.rate_wpm),
                                     std::to_string(s.volume), std::to_string(s.sample_rate)},
                            .in = hs::Stream::descriptor(text_fd),
                            .out = hs::Stream::pipe(),
                            .err = hs::Stream::null()};
    const bool started = written && hs::start_process(launch, engine_).ok();
    close(text_fd);
    return started;
  }

  // What the engine has made since the last call, up to `max` bytes, waiting for it at
  // most `timeout_ms`; kEnd once it has spoken everything and ended well.
  Got get(std::string& out, size_t max, int timeout_ms) {
    const int audio_fd = engine_.output();
    if (audio_fd < 0) return Got::kFailed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{audio_fd, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;  // silent for too long, or poll failed
      out.resize(max);
      ssize_t n = read(audio_fd, out.data(), max);
      if (n < 0 && errno == EINTR) continue;
      out.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n > 0) return Got::kData;
      if (n < 0) break;
      engine_.close_output();
      const hs::ExitStatus status = engine_.wait();
      return status.exited && status.code == 0 ? Got::kEnd : Got::kFailed;
    }
    stop();
    return Got::kFailed;
  }

 private:
  void stop() {
    if (engine_.running()) engine_.kill();
    engine_.close_output();
  }

  hs::Child engine_;  // the engine process; its standard output is the audio
};

struct Session {
  std::string id;
  msc::SessionSettings settings;
  std::string text;                  // UTF-8, all texts put
  std::unique_ptr<Speaker> speaker;  // started by the first call for audio
  std::string chunk;                 // handed out by the latest call for audio
  std::string carry;                 // the first byte of a sample split between two reads
  bool ended = false;
  int error = kMscSuccess;
};

struct Library {
  std::mutex mutex;
  int logins = 0;
  msc::LoginSettings login;
  std::map<std::string, std::unique_ptr<Session>> sessions;
  unsigned long next_id = 1;
};

Library& library() {
  static Library lib;
  return lib;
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
  if (!text || length == 0 || strnlen(text, length) == 0 || s->speaker)
    result = kMscErrorInvalidParameter;  // no text, or the audio is already on its way
  else if (length > lib.login.max_text_size)
    result = kMscErrorTooLarge;
  if (result != kMscSuccess) {
    s->error = result;
    return result;
  }
  const std::string gbk(text, strnlen(text, length));
  s->text += s->settings.utf8_text ? gbk : gbk_to_utf8(gbk);
  return kMscSuccess;
}

const void* QTTSAudioGet(const char* session, unsigned int* length, int* status, int* error) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  put(length, 0u);
  put(status, static_cast<int>(kMscDataMore));
  put(error, static_cast<int>(kMscSuccess));
  Session* s = find(lib, session);
  if (!s) {
    put(error, static_cast<int>(kMscErrorInvalidHandle));
    return nullptr;
  }
  if (!s->error && s->text.empty()) s->error = kMscErrorInvalidParameter;
  if (!s->error && !s->speaker) {
    s->speaker = std::make_unique<Speaker>();
    if (!s->speaker->start(s->settings, s->text)) s->error = kMscErrorEngine;
  }
  if (s->error) {
    put(error, s->error);
    return nullptr;
  }
  if (s->ended) {
    put(status, static_cast<int>(kMscDataEnd));
    return nullptr;
  }
  std::string got;
  switch (s->speaker->get(got, kChunkBytes - s->carry.size(), lib.login.timeout_ms)) {
    case Speaker::Got::kFailed:
      s->error = kMscErrorEngine;
      put(error, s->error);
      return nullptr;
    case Speaker::Got::kEnd:
      s->ended = true;
      put(status, static_cast<int>(kMscDataEnd));
      return nullptr;
    case Speaker::Got::kData:
      break;
  }
  // Whole samples only: a byte left over waits for its partner.
  s->chunk = s->carry + got;
  s->carry.clear();
  if (s->chunk.size() % 2) {
    s->carry = s->chunk.back();
    s->chunk.pop_back();
  }
  put(length, static_cast<unsigned>(s->chunk.size()));
  return s->chunk.empty() ? nullptr : s->chunk.data();
}

int QTTSSessionEnd(const char* session, const char* hints) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (!find(lib, session)) return kMscErrorInvalidHandle;
  lib.sessions.erase(session);  // an engine still speaking is stopped
  return kMscSuccess;
}

int QTTSFini(void) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (lib.logins == 0) return kMscErrorNotInitialised;
  if (--lib.logins == 0) lib.sessions.clear();
  return kMscSuccess;
}

}  // extern "C"
