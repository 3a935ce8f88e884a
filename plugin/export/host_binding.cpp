#include "export/host_binding.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/codepage.h"
#include "console/console_api.h"

namespace hs {

namespace {

using GetVersionFn = int32_t (*)();
using OutPutFn = void (*)(const char*);
using SendMsgFn = void (*)(const char*, int32_t, int32_t, const char*, const char*, const char*);
using SendObjectMsgFn = void (*)(const char*, int32_t, const char*, const char*, const char*,
                                 int32_t);
using SendMusicFn = void (*)(const char*, int32_t, const char*, const char*, const char*,
                             const char*, const char*, const char*, const char*, const char*,
                             const char*, const char*);
using GetNameCardFn = const char* (*)(const char*, const char*, const char*);
using GuidGetPicLinkFn = const char* (*)(const char*);
using UploadVoiceFn = const char* (*)(const char*, const uint8_t*);
using GetGroupMemberAFn = const char* (*)(const char*, const char*);
using KickFn = int32_t (*)(const char*, const char*, const char*);
using QuitGroupFn = void (*)(const char*, const char*);

// A text returned by the host, copied at once (null reads as empty).
Gbk copy_text(const char* text) { return text ? Gbk(text) : Gbk(); }

}  // namespace

HostBinding::HostBinding(std::filesystem::path library) : library_(std::move(library)) {}

HostBinding::~HostBinding() = default;  // the library stays loaded: the host owns it

void* HostBinding::bind(size_t which) {
  if (void* kept = bound_[which]) return kept;
  if (!handle_) {
    handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = dlerror();
      throw BindError(Gbk("无法加载Message.DLL: ") + utf8_to_gbk(why ? why : library_.string()));
    }
  }
  const char* name = kBoundHostFunctions[which].data();  // a literal: ends with its NUL
  dlerror();
  void* fn = dlsym(handle_, name);
  if (!fn) throw BindError(Gbk("在Message.DLL中找不到函数") + name);
  return bound_[which] = fn;
}

// Each function is looked up at its first call and its address kept: the library, once
// opened, stays loaded, so the address cannot change.
int32_t HostBinding::get_version() {
  return reinterpret_cast<GetVersionFn>(bind(bound("Api_GetVersion")))();
}

void HostBinding::output(const Gbk& text) {
  reinterpret_cast<OutPutFn>(bind(bound("Api_OutPut")))(text.c_str());
}

void HostBinding::send_msg(const Gbk& robot, int32_t type, int32_t subtype, const Gbk& group,
                           const Gbk& account, const Gbk& content) {
  note_console_answer();
  reinterpret_cast<SendMsgFn>(bind(bound("Api_SendMsg")))(
      robot.c_str(), type, subtype, group.c_str(), account.c_str(), content.c_str());
}

void HostBinding::send_object_msg(const Gbk& robot, int32_t type, const Gbk& group,
                                  const Gbk& account, const Gbk& xml, int32_t subtype) {
  note_console_answer();
  reinterpret_cast<SendObjectMsgFn>(bind(bound("Api_SendObjectMsg")))(
      robot.c_str(), type, group.c_str(), account.c_str(), xml.c_str(), subtype);
}

void HostBinding::send_music(const Gbk& robot, int32_t type, const Gbk& group, const Gbk& account,
                             const Gbk& brief, const Gbk& first, const Gbk& cover, const Gbk& audio,
                             const Gbk& title, const Gbk& singer, const Gbk& source_name,
                             const Gbk& source_icon) {
  note_console_answer();
  reinterpret_cast<SendMusicFn>(bind(bound("Api_SendMusic")))(
      robot.c_str(), type, group.c_str(), account.c_str(), brief.c_str(), first.c_str(),
      cover.c_str(), audio.c_str(), title.c_str(), singer.c_str(), source_name.c_str(),
      source_icon.c_str());
}

Gbk HostBinding::get_name_card(const Gbk& robot, const Gbk& group, const Gbk& account) {
  return copy_text(reinterpret_cast<GetNameCardFn>(bind(bound("Api_GetNameCard")))(
      robot.c_str(), group.c_str(), account.c_str()));
}

Gbk HostBinding::guid_get_pic_link(const Gbk& image_code) {
  return copy_text(
      reinterpret_cast<GuidGetPicLinkFn>(bind(bound("Api_GuidGetPicLink")))(image_code.c_str()));
}

Gbk HostBinding::upload_voice(const Gbk& robot, const std::vector<uint8_t>& silk) {
  auto fn = reinterpret_cast<UploadVoiceFn>(bind(bound("Api_UploadVoice")));
  std::vector<uint8_t> block = make_byte_block(silk);
  return copy_text(fn(robot.c_str(), block.data() + 8));
}

Gbk HostBinding::get_group_member_a(const Gbk& robot, const Gbk& group) {
  return copy_text(reinterpret_cast<GetGroupMemberAFn>(bind(bound("Api_GetGroupMemberA")))(
      robot.c_str(), group.c_str()));
}

int32_t HostBinding::kick(const Gbk& robot, const Gbk& group, const Gbk& account) {
  return reinterpret_cast<KickFn>(bind(bound("Api_Kick")))(robot.c_str(), group.c_str(),
                                                           account.c_str());
}

void HostBinding::quit_group(const Gbk& robot, const Gbk& group) {
  reinterpret_cast<QuitGroupFn>(bind(bound("Api_QuitGroup")))(robot.c_str(), group.c_str());
}

std::vector<uint8_t> make_byte_block(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> block(8 + bytes.size());
  const uint32_t count = static_cast<uint32_t>(bytes.size());
  block[0] = 1;
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(count >> (8 * i));
  std::copy(bytes.begin(), bytes.end(), block.begin() + 8);
  return block;
}

}  // namespace hs
