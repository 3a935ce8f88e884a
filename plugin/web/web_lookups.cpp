#include "web/web_lookups.h"

#include <algorithm>

#include "base/text.h"
#include "frame/config.h"

namespace hs {
namespace {

// A positive whole number of a 服务 setting, or `fallback`.
int64_t positive_setting(Context& ctx, GbkView key, int64_t fallback) {
  const Gbk text = service_setting(ctx, key);
  const int64_t value = text.empty() ? 0 : text_to_int(text);
  return value > 0 ? value : fallback;
}

}  // namespace

WebLimits lookup_limits(Context& ctx) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const WebLimits defaults;
  WebLimits limits;
  limits.connect = seconds(
      positive_setting(ctx, "网页连接超时", duration_cast<seconds>(defaults.connect).count()));
  limits.total =
      seconds(positive_setting(ctx, "网页超时", duration_cast<seconds>(defaults.total).count()));
  limits.min_rate = static_cast<long>(positive_setting(ctx, "网页最低速率", defaults.min_rate));
  return limits;
}

void WebBody::await_suspend(std::coroutine_handle<> waiting) {
  std::weak_ptr<Answer> answer = answer_;
  ctx_.lookups->web().start(request_, lookup_limits(ctx_), [answer, waiting](std::string body) {
    const std::shared_ptr<Answer> alive = answer.lock();
    if (!alive) return;  // the command has ended meanwhile
    alive->body = std::move(body);
    waiting.resume();
  });
}

}  // namespace hs
