#include "connection/link_window.h"

#include "connection/qt_transport.h"
#include "connection/service_link.h"

namespace hs {
namespace {

// Made at the first window and never freed: a handler deep in a broadcast may still
// be running on it when the window goes, and the library's unloading frees the rest.
struct WindowLink {
  explicit WindowLink(Context& ctx)
      : link(ctx, transport, retry_timer), answers(ctx, answer_timer) {
    link.watch_answers(&answers);
  }
  QtTransport transport;
  QtRetryTimer retry_timer;
  ServiceLink link;
  QtRetryTimer answer_timer;
  AnswerWatch answers;
};

WindowLink* the_link = nullptr;

}  // namespace

void link_window_created(Context& ctx) {
  if (!the_link) the_link = new WindowLink(ctx);
  ctx.link = &the_link->link;
  the_link->link.on_window_created();
}

void link_reconnect_clicked(Context& ctx) {
  if (the_link) the_link->link.on_reconnect_clicked();
}

void link_window_destroyed(Context& ctx) {
  if (the_link) the_link->link.on_window_destroyed();
  ctx.connected = false;
}

}  // namespace hs
