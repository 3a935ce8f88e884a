// The link's transport over QTcpSocket on the thread's Qt event loop. Each connect
// uses a fresh socket, so a reconnection made inside the closed notification never
// touches the socket that is emitting it.
// Needs: a Qt application object on the calling thread.
#pragma once
#include <memory>

#include "connection/transport.h"

class QTcpSocket;
class QTimer;

namespace hs {

class QtTransport : public Transport {
 public:
  explicit QtTransport(int connect_timeout_ms = 5000);
  ~QtTransport() override;
  bool connect(const std::string& host_utf8, uint16_t port) override;
  void send(std::string_view bytes) override;
  void close() override;

 private:
  void release();
  int timeout_ms_;
  QTcpSocket* socket_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// RetryTimer over a single-shot QTimer.
class QtRetryTimer : public RetryTimer {
 public:
  QtRetryTimer();
  ~QtRetryTimer() override;
  void start(int ms, std::function<void()> fire) override;
  void stop() override;

 private:
  std::unique_ptr<QTimer> timer_;
  std::function<void()> fire_;
};

}  // namespace hs
