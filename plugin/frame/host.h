// The host's functions (Message.DLL) as an interface, so that logic modules can be
// tested with a recording fake. Arguments in the host's own order; texts are GBK.
#pragma once
#include <cstdint>
#include <vector>

#include "base/gbk.h"

namespace hs {

// Message types of the host's events and sends.
inline constexpr int32_t kPrivateMessage = 1;
inline constexpr int32_t kGroupMessage = 2;

class Host {
 public:
  virtual ~Host() = default;
  virtual int32_t get_version() = 0;
  virtual void output(const Gbk& text) = 0;
  virtual void send_msg(const Gbk& robot, int32_t type, int32_t subtype, const Gbk& group,
                        const Gbk& account, const Gbk& content) = 0;
  virtual void send_object_msg(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                               const Gbk& xml, int32_t subtype) = 0;
  virtual void send_music(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                          const Gbk& brief, const Gbk& first, const Gbk& cover, const Gbk& audio,
                          const Gbk& title, const Gbk& singer, const Gbk& source_name,
                          const Gbk& source_icon) = 0;
  virtual Gbk get_name_card(const Gbk& robot, const Gbk& group, const Gbk& account) = 0;
  virtual Gbk guid_get_pic_link(const Gbk& image_code) = 0;
  // `silk` is the data of the byte block; the binding lays out the block (1, count, bytes).
  virtual Gbk upload_voice(const Gbk& robot, const std::vector<uint8_t>& silk) = 0;
  virtual Gbk get_group_member_a(const Gbk& robot, const Gbk& group) = 0;
  virtual int32_t kick(const Gbk& robot, const Gbk& group, const Gbk& account) = 0;
  virtual void quit_group(const Gbk& robot, const Gbk& group) = 0;
};

}  // namespace hs
