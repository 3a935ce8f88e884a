#include "export/export_web.h"

#include <QMetaObject>

namespace hs {

ThreadedWeb::ThreadedWeb(CurlWebClient& client)
    : client_(client), receiver_(std::make_unique<QObject>()) {}

ThreadedWeb::~ThreadedWeb() {
  cancel_ = true;
  for (auto& [number, thread] : threads_) thread.join();
  receiver_.reset();  // drops the deliveries still queued
}

void ThreadedWeb::start(const WebRequest& request, const WebLimits& limits,
                        std::function<void(std::string body)> done) {
  const uint64_t number = next_number_++;
  QObject* receiver = receiver_.get();
  threads_.emplace(number, std::thread([this, receiver, number, request, limits,
                                        done = std::move(done)]() mutable {
                     std::string body = client_.perform(request, limits, &cancel_);
                     QMetaObject::invokeMethod(
                         receiver,
                         [this, number, body = std::move(body), done = std::move(done)]() mutable {
                           deliver(number, std::move(body), done);
                         },
                         Qt::QueuedConnection);
                   }));
}

void ThreadedWeb::deliver(uint64_t number, std::string body,
                          const std::function<void(std::string)>& done) {
  auto thread = threads_.find(number);
  if (thread != threads_.end()) {
    thread->second.join();  // it has posted this delivery and is ending
    threads_.erase(thread);
  }
  done(std::move(body));
}

}  // namespace hs
