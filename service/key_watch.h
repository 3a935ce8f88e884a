// Names a plug-in whose link key differs from the service's: the wire has no message
// for it, so the sign is data that deciphers to nothing. Data from one connection that
// has waited undeciphered for kWaitMs, with no message taken from it meanwhile, is
// named once for that connection, with the hint an operator needs.
// Needs: the arrival times (the server's clock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace hs::service {

class KeyWatch {
 public:
  static constexpr int64_t kWaitMs = 3000;

  // After each arrival: whether it completed a message, how many bytes it dropped as
  // garbage, and how many bytes still wait for the rest of a message.
  void after_arrival(bool took_message, size_t dropped, size_t pending, int64_t now_ms);
  // True once per connection, when undeciphered data has waited kWaitMs.
  bool due(int64_t now_ms);
  // Milliseconds until due (0: now), or -1 when nothing is waiting to be named.
  int64_t wait_ms(int64_t now_ms) const;
  size_t bytes() const { return bytes_; }

 private:
  int64_t since_ms_ = -1;  // the first undeciphered arrival since the last message
  size_t dropped_ = 0;     // bytes dropped since then
  size_t bytes_ = 0;       // those and the bytes waiting
  bool told_ = false;
};

// The line the service writes for a connection from `peer` ("127.0.0.1:40000").
std::string key_mismatch_line(const std::string& peer, size_t bytes);

}  // namespace hs::service
