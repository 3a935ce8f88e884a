// Names a game link that answers nothing: while the link is up, when the service has
// sent no message that deciphers (no answer, no broadcast) for kSilenceMs since the
// first command after its last one, one log row says so and names the likely cause, a
// link key that differs from the service's. Once until the service is heard again or
// the connection is made anew. The wire is unchanged: nothing extra is sent.
// Needs: Context (the connected flag, the log), a RetryTimer for the bound.
#pragma once
#include "connection/transport.h"
#include "frame/context.h"

namespace hs {

inline constexpr const char* kNoAnswerRow =
    "服务器8秒内未回应任何指令：请核对本机 服务/密钥 与游戏服务的 HS_LINK_KEY 是否一致";

class AnswerWatch {
 public:
  static constexpr int kSilenceMs = 8000;

  AnswerWatch(Context& ctx, RetryTimer& timer) : ctx_(ctx), timer_(timer) {}
  ~AnswerWatch() { timer_.stop(); }

  void command_sent();     // starts the bound unless one runs
  void service_heard();    // a message that deciphered: the keys agree
  void connection_made();  // a new connection: a new chance to tell
  void connection_lost();  // nothing to wait for

 private:
  Context& ctx_;
  RetryTimer& timer_;
  bool waiting_ = false;
  bool told_ = false;
};

}  // namespace hs
