#include "key_watch.h"

#include <algorithm>

#include "base/codepage.h"

namespace hs::service {

void KeyWatch::after_arrival(bool took_message, size_t dropped, size_t pending, int64_t now_ms) {
  if (took_message) {  // the keys agree
    since_ms_ = -1;
    dropped_ = bytes_ = 0;
    return;
  }
  if (dropped == 0 && pending == 0) return;
  if (since_ms_ < 0) since_ms_ = now_ms;
  dropped_ += dropped;
  bytes_ = dropped_ + pending;
}

bool KeyWatch::due(int64_t now_ms) {
  if (told_ || since_ms_ < 0 || now_ms - since_ms_ < kWaitMs) return false;
  told_ = true;
  return true;
}

int64_t KeyWatch::wait_ms(int64_t now_ms) const {
  if (told_ || since_ms_ < 0) return -1;
  return std::max<int64_t>(0, since_ms_ + kWaitMs - now_ms);
}

std::string key_mismatch_line(const std::string& peer, size_t bytes) {
  return "the plug-in connected from " + peer +
         " sends messages that cannot be deciphered with this service's key (" +
         std::to_string(bytes) + " bytes): compare " + gbk_to_utf8("服务/密钥") +
         " in its config.ini with HS_LINK_KEY";
}

}  // namespace hs::service
