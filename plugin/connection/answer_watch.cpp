#include "connection/answer_watch.h"

#include "frame/config.h"

namespace hs {

void AnswerWatch::command_sent() {
  if (waiting_ || told_) return;
  waiting_ = true;
  timer_.start(kSilenceMs, [this] {
    waiting_ = false;
    if (!ctx_.connected) return;
    told_ = true;
    log_row(ctx_, "提示", "本机", kNoAnswerRow);
  });
}

void AnswerWatch::service_heard() {
  timer_.stop();
  waiting_ = false;
  told_ = false;
}

void AnswerWatch::connection_made() { service_heard(); }

void AnswerWatch::connection_lost() {
  timer_.stop();
  waiting_ = false;
}

}  // namespace hs
