// The production Host: the functions of the host library Message.DLL, each bound by
// name with dlopen/dlsym at its first call; texts returned by the host are copied at
// once. A missing library or function throws BindError, a run-time error that the
// error handler below reports through Api_OutPut (or to standard error when Api_OutPut
// itself cannot be bound); the host process keeps running.
// The error handler itself is frame/error_report.h.
// Needs: the path of the host library; libdl.
#pragma once
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/gbk.h"
#include "frame/error_report.h"
#include "frame/host.h"

namespace hs {

// The host functions the binding calls, by the names it binds them with.
inline constexpr std::string_view kBoundHostFunctions[] = {
    "Api_GetVersion",      "Api_OutPut",      "Api_SendMsg",        "Api_SendObjectMsg",
    "Api_SendMusic",       "Api_GetNameCard", "Api_GuidGetPicLink", "Api_UploadVoice",
    "Api_GetGroupMemberA", "Api_Kick",        "Api_QuitGroup"};

class HostBinding : public Host {
 public:
  explicit HostBinding(std::filesystem::path library);
  ~HostBinding() override;
  HostBinding(const HostBinding&) = delete;
  HostBinding& operator=(const HostBinding&) = delete;

  int32_t get_version() override;
  void output(const Gbk& text) override;
  void send_msg(const Gbk& robot, int32_t type, int32_t subtype, const Gbk& group,
                const Gbk& account, const Gbk& content) override;
  void send_object_msg(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                       const Gbk& xml, int32_t subtype) override;
  void send_music(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                  const Gbk& brief, const Gbk& first, const Gbk& cover, const Gbk& audio,
                  const Gbk& title, const Gbk& singer, const Gbk& source_name,
                  const Gbk& source_icon) override;
  Gbk get_name_card(const Gbk& robot, const Gbk& group, const Gbk& account) override;
  Gbk guid_get_pic_link(const Gbk& image_code) override;
  Gbk upload_voice(const Gbk& robot, const std::vector<uint8_t>& silk) override;
  Gbk get_group_member_a(const Gbk& robot, const Gbk& group) override;
  int32_t kick(const Gbk& robot, const Gbk& group, const Gbk& account) override;
  void quit_group(const Gbk& robot, const Gbk& group) override;

 private:
  // The position of `name` in kBoundHostFunctions (a name missing there does not compile).
  static consteval size_t bound(std::string_view name) {
    for (size_t i = 0; i < std::size(kBoundHostFunctions); ++i)
      if (kBoundHostFunctions[i] == name) return i;
    throw "not a bound host function";
  }
  // The address of kBoundHostFunctions[which] in the library; throws BindError.
  void* bind(size_t which);
  std::filesystem::path library_;
  void* handle_ = nullptr;
  void* bound_[std::size(kBoundHostFunctions)] = {};
};

// The byte block handed across the host interface: int32 1, int32 count (little-endian),
// then the bytes. The address passed is that of the first data byte (block.data() + 8).
std::vector<uint8_t> make_byte_block(const std::vector<uint8_t>& bytes);

}  // namespace hs
