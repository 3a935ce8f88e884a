// A plug-in's side of the link for tests: one TCP connection to a loopback port that
// sends command messages enciphered and gives back the service's messages deciphered,
// each wait bounded.
//   LinkClient c(port);  c.send("查询|10001|20002");  auto answer = c.receive(5000);
// Needs: the link cipher and stream (plugin/link), POSIX sockets.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/gbk.h"
#include "base/std_random.h"
#include "link/link_stream.h"

namespace hs::test {

class LinkClient {
 public:
  // Connects to `address`:`port` (blocking); connected() tells whether it worked.
  explicit LinkClient(uint16_t port, Gbk key = "HuanShuLinkKey16",
                      const std::string& address = "127.0.0.1");
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Enciphers the plaintext and writes it whole; false when the connection is gone.
  bool send(const Gbk& plaintext);
  // Writes bytes as they are.
  bool send_raw(std::string_view bytes);
  // The next deciphered message, waiting at most `timeout_ms`; nullopt on time-out or
  // when the service closed the connection (closed() then tells).
  std::optional<Gbk> receive(int timeout_ms);
  // Waits at most `timeout_ms` for the service to close the connection, dropping what
  // arrives meanwhile; true when it closed.
  bool wait_closed(int timeout_ms);
  bool closed() const { return closed_; }
  void close();
  // How many times receive looks at the socket without waiting (about a microsecond
  // each) before it sleeps in poll, as a plug-in that busy-waits for its answer would;
  // 0 (the default): it sleeps at once.
  void set_busy_polls(int n) { busy_polls_ = n; }

 private:
  bool read_some(int timeout_ms);
  int fd_ = -1;
  Gbk key_;
  LinkStream stream_;
  StdRandom random_;
  std::deque<Gbk> messages_;
  bool closed_ = false;
  int busy_polls_ = 0;
};

}  // namespace hs::test
