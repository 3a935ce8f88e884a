#include "reply/speech_library.h"

#include <dlfcn.h>

namespace hs {
namespace {

using InitFn = int (*)(const char*);
using SessionBeginFn = const char* (*)(const char*, int*);
using TextPutFn = int (*)(const char*, const char*, unsigned int, const char*);
using AudioGetFn = const void* (*)(const char*, unsigned int*, int*, int*);
using SessionEndFn = int (*)(const char*, const char*);
using FiniFn = int (*)();

class LibrarySpeech : public Speech {
 public:
  explicit LibrarySpeech(std::filesystem::path library) : path_(std::move(library)) {}
  ~LibrarySpeech() override {
    if (handle_) dlclose(handle_);
  }

  int init(const Gbk& login) override {
    return loaded() ? init_(login.c_str()) : kSpeechLibraryMissing;
  }

  Gbk session_begin(const Gbk& settings, int& error) override {
    error = kSpeechLibraryMissing;
    if (!loaded()) return {};
    const char* session = session_begin_(settings.c_str(), &error);
    return session ? Gbk(session) : Gbk();
  }

  int text_put(const Gbk& session, const Gbk& text) override {
    return loaded()
               ? text_put_(session.c_str(), text.c_str(), static_cast<unsigned>(text.size()), "")
               : kSpeechLibraryMissing;
  }

  const void* audio_get(const Gbk& session, uint32_t& length, int& status, int& error) override {
    length = 0;
    error = kSpeechLibraryMissing;
    if (!loaded()) return nullptr;
    unsigned int len = 0;
    const void* chunk = audio_get_(session.c_str(), &len, &status, &error);
    length = len;
    return chunk;
  }

  int session_end(const Gbk& session, const Gbk& hints) override {
    return loaded() ? session_end_(session.c_str(), hints.c_str()) : kSpeechLibraryMissing;
  }

  int fini() override { return loaded() ? fini_() : kSpeechLibraryMissing; }

 private:
  template <typename Fn>
  bool bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(handle_, name));
    return fn != nullptr;
  }

  bool loaded() {
    if (handle_) return true;
    void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    handle_ = handle;
    if (bind(init_, "QTTSInit") && bind(session_begin_, "QTTSSessionBegin") &&
        bind(text_put_, "QTTSTextPut") && bind(audio_get_, "QTTSAudioGet") &&
        bind(session_end_, "QTTSSessionEnd") && bind(fini_, "QTTSFini"))
      return true;
    dlclose(handle_);
    handle_ = nullptr;
    return false;
  }

  std::filesystem::path path_;
  void* handle_ = nullptr;
  InitFn init_ = nullptr;
  SessionBeginFn session_begin_ = nullptr;
  TextPutFn text_put_ = nullptr;
  AudioGetFn audio_get_ = nullptr;
  SessionEndFn session_end_ = nullptr;
  FiniFn fini_ = nullptr;
};

}  // namespace

std::filesystem::path speech_library_path(const Context& ctx) {
  return ctx.run_dir / kSpeechLibraryName;
}

std::unique_ptr<Speech> make_library_speech(std::filesystem::path library) {
  return std::make_unique<LibrarySpeech>(std::move(library));
}

}  // namespace hs
