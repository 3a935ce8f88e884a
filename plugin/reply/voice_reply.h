// The voice branch of the reply in the configured mode: speak the content and send
// it as a voice message. Implemented by the voice module; the reply module calls it
// through Context::voice (nothing is sent while it is not wired).
#pragma once
#include <cstdint>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

class VoiceReply {
 public:
  virtual ~VoiceReply() = default;
  virtual void reply(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype,
                     const Gbk& group, const Gbk& target, const Gbk& content) = 0;
};

}  // namespace hs
