// The cloud link as the chat commands see it: send one command message.
// Implemented by connection/service_link.h over the transport seam.
#pragma once
#include "base/gbk.h"

namespace hs {

class Link {
 public:
  virtual ~Link() = default;
  // Logs the "输出" row and sends command|sender|group[|argument] enciphered; the
  // argument field is left out when empty. Does not look at the connected flag.
  virtual void send_command(const Gbk& command, const Gbk& sender, const Gbk& group,
                            const Gbk& argument) = 0;
};

}  // namespace hs
