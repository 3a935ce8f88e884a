// The link's TCP connection as the link logic needs it: a bounded blocking connect, a
// send of all bytes (over TLS when asked), and two notifications delivered on the
// window's loop; and the timer of its automatic retries. The Qt implementation is
// qt_transport.h; tests use a fake.
// Needs: how the link is secured (frame/tls_setting.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "frame/tls_setting.h"

namespace hs {

class Transport {
 public:
  virtual ~Transport() = default;
  // Ends any earlier connection without a notice, then connects (the host name is
  // resolved), waiting at most the transport's time-out. True once connected.
  virtual bool connect(const std::string& host_utf8, uint16_t port) = 0;
  // Sends every byte; fails silently when not connected. The bytes may wait for the
  // loop: what is sent while it does not run leaves in one write when it next runs.
  virtual void send(std::string_view bytes) = 0;
  // Ends the connection without a notice.
  virtual void close() = 0;

  // Set before connect: how the next connection is secured.
  TransportSecurity security;
  // Why the last connect failed, when TLS (its handshake, the pinned certificate) was
  // the cause; empty otherwise.
  std::string failure;

  // Set by the owner of the notifications.
  std::function<void(std::string_view data)> on_data;  // bytes that arrived
  std::function<void()> on_closed;                     // the peer or the network ended it
};

// A one-shot timer on the window's loop, for the link's automatic retries. Starting it
// again replaces the pending shot. The Qt implementation is in qt_transport.h.
class RetryTimer {
 public:
  virtual ~RetryTimer() = default;
  virtual void start(int ms, std::function<void()> fire) = 0;
  virtual void stop() = 0;
};

}  // namespace hs
