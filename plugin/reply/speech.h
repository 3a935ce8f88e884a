// The speech-synthesis SDK as a seam: its six calls in the SDK's own order (log in,
// begin a session with the voice settings, put the text, take the audio chunk by chunk
// until the status is kSpeechComplete, end the session, log out). The voice reply
// drives it through Context::speech; tests use a fake with deterministic audio.
// Needs: nothing.
#pragma once
#include <cstdint>

#include "base/gbk.h"

namespace hs {

inline constexpr int kSpeechComplete = 2;  // synthesis status: all audio handed out

class Speech {
 public:
  virtual ~Speech() = default;
  virtual int init(const Gbk& login) = 0;
  // The session handle, empty when none was opened (`error` then says why).
  virtual Gbk session_begin(const Gbk& settings, int& error) = 0;
  // The whole text, its byte length as the length.
  virtual int text_put(const Gbk& session, const Gbk& text) = 0;
  // The next chunk, valid until the next call; null or `length` 0 when there is none.
  virtual const void* audio_get(const Gbk& session, uint32_t& length, int& status, int& error) = 0;
  virtual int session_end(const Gbk& session, const Gbk& hints) = 0;
  virtual int fini() = 0;
};

}  // namespace hs
