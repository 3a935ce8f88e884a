// The production web lookups: each request runs on a thread of its own through the
// curl client, and its body is handed back on the event thread through the Qt event
// loop (a queued call on a receiver that lives there). The threads run only curl,
// never anything of the host. When this object ends, running requests are
// cancelled and their threads joined; bodies not delivered yet are dropped.
// Needs: a running Qt event loop on the thread that creates it.
#pragma once
#include <QObject>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "web/web_client.h"
#include "web/web_lookups.h"

namespace hs {

class ThreadedWeb : public AsyncWeb {
 public:
  explicit ThreadedWeb(CurlWebClient& client);
  ~ThreadedWeb() override;
  void start(const WebRequest& request, const WebLimits& limits,
             std::function<void(std::string body)> done) override;

 private:
  void deliver(uint64_t number, std::string body, const std::function<void(std::string)>& done);

  CurlWebClient& client_;
  std::unique_ptr<QObject> receiver_;
  std::atomic<bool> cancel_{false};
  uint64_t next_number_ = 1;
  std::map<uint64_t, std::thread> threads_;  // running or done and not yet delivered
};

}  // namespace hs
