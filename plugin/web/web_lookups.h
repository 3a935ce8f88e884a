// Web lookups that never hold the event thread: a web command's requests run on the
// event loop (the AsyncWeb of its WebLookups, frame/lookups.h) while other events are
// served, and the command goes on when its answer is in; WebLookups admits the commands
// and keeps each group's answers in order.
// With no WebLookups wired (ctx.lookups null), a request answers "" at once and every
// turn is at once.
// The bounds of each request are the 服务 settings 网页连接超时 and 网页超时 (seconds)
// and 网页最低速率 (bytes per second, over 10 s), read when the request starts; a
// missing or non-positive value keeps the default (10 s, 30 s, 1 byte a second).
// Needs: Context (settings, host; ctx.lookups).
#pragma once
#include <coroutine>
#include <memory>
#include <string>

#include "frame/context.h"
#include "frame/lookups.h"

namespace hs {

// The bounds of a request started now: the 服务 settings over the defaults.
WebLimits lookup_limits(Context& ctx);

// co_await web_fetch(ctx, url) / web_plain_get(ctx, url): the body of the request,
// "" when it fails or no lookups are wired. When the awaiting command ends before the
// answer (WebLookups ending), the answer is dropped.
class WebBody {
 public:
  WebBody(Context& ctx, WebRequest request) : ctx_(ctx), request_(std::move(request)) {}
  bool await_ready() const { return !ctx_.lookups; }
  void await_suspend(std::coroutine_handle<> waiting);
  std::string await_resume() { return std::move(answer_->body); }

 private:
  struct Answer {
    std::string body;
  };
  Context& ctx_;
  WebRequest request_;
  std::shared_ptr<Answer> answer_ = std::make_shared<Answer>();
};

}  // namespace hs
