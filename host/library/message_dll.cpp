// Message.DLL: the host functions the plug-in binds by name. Each prints its call as a
// JSON line and answers from the host's settings; returned texts are GBK and stay
// valid until the next call of the same function.
#include <cstdio>
#include <mutex>
#include <string>

#include "base/codepage.h"
#include "frame/host.h"
#include "library/host_library.h"
#include "library/json_forms.h"

using nlohmann::json;

namespace hs::host {

namespace {

Settings& settings() {
  static Settings s;
  return s;
}

std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}

// A text argument as UTF-8 (null reads as empty).
std::string text_arg(const char* gbk) { return gbk ? gbk_to_utf8(gbk) : std::string(); }

std::string key2(const char* group, const char* account) {
  return text_arg(group) + "/" + text_arg(account);
}

// Looks `key` up in `map`; the answer is kept as GBK until the next call with the same slot.
const char* answer(std::string& slot, const std::map<std::string, std::string>& map,
                   const std::string& key) {
  auto it = map.find(key);
  slot = it == map.end() ? std::string() : utf8_to_gbk(it->second);
  return slot.c_str();
}

struct CallObserver {
  HsHost_CallSink sink = nullptr;
  void* user = nullptr;
};
CallObserver& observer() {
  static CallObserver o;
  return o;
}

// Prints the call; returns the observer's answer (UTF-8) or null.
const char* call(const char* api, json args, const uint8_t* block = nullptr) {
  json line = json::object();
  line["api"] = api;
  line["args"] = std::move(args);
  print_line(line);
  const CallObserver o = observer();
  if (!o.sink) return nullptr;
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  return o.sink(o.user, text.c_str(), block);
}

// The observer's answer when it gave one, else the settings' answer.
const char* live_or(std::string& slot, const char* live, const char* settled) {
  if (!live) return settled;
  slot = utf8_to_gbk(live);
  return slot.c_str();
}

template <typename T>
std::string read_map(const json& value, std::map<std::string, T>& out, const char* name) {
  if (!value.is_object()) return std::string(name) + " must be an object";
  std::map<std::string, T> m;
  for (auto& [k, v] : value.items()) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return std::string(name) + " values must be texts";
      m[k] = v.template get<std::string>();
    } else {
      if (!v.is_number_integer()) return std::string(name) + " values must be integers";
      m[k] = v.template get<T>();
    }
  }
  out = std::move(m);
  return "";
}

// Another mode of the host (the OneBot host) takes the calls instead of the lines and
// settings: set by the host program through HsHost_SetHandler.
hs::Host*& handler() {
  static hs::Host* h = nullptr;
  return h;
}

std::string gbk_arg(const char* gbk) { return gbk ? gbk : ""; }

std::vector<uint8_t> block_bytes(const uint8_t* block) {
  if (!block) return {};
  const uint8_t* c = block - 4;  // the count stands in the four bytes before the data
  uint32_t count = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<uint32_t>(c[3]) << 24);
  return std::vector<uint8_t>(block, block + count);
}

// Runs `f` on the handler; nothing it throws reaches the plug-in (the neutral answer instead).
template <typename R, typename F>
R to_handler(R neutral, F f) {
  try {
    return f(*handler());
  } catch (...) {
    return neutral;
  }
}
template <typename F>
void to_handler(F f) {
  try {
    f(*handler());
  } catch (...) {
  }
}

}  // namespace

std::string apply_settings(const json& given) {
  if (!given.is_object()) return "host settings must be an object";
  Settings next = settings();
  for (auto& [key, value] : given.items()) {
    std::string err;
    if (key == "version") {
      if (!value.is_number_integer()) return "version must be an integer";
      next.version = value.get<int32_t>();
    } else if (key == "namecards") {
      err = read_map(value, next.namecards, "namecards");
    } else if (key == "members") {
      err = read_map(value, next.members, "members");
    } else if (key == "kick") {
      err = read_map(value, next.kick, "kick");
    } else if (key == "piclinks") {
      err = read_map(value, next.piclinks, "piclinks");
    } else if (key == "voicecode") {
      if (!value.is_string()) return "voicecode must be a text";
      next.voicecode = value.get<std::string>();
    } else {
      return "unknown host setting: " + key;
    }
    if (!err.empty()) return err;
  }
  settings() = std::move(next);
  return "";
}

void reset_settings() { settings() = Settings(); }

Settings current_settings() { return settings(); }

void print_line(const json& line) {
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  if (sink()) {
    sink()(text);
    return;
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void set_line_sink(std::function<void(const std::string&)> s) { sink() = std::move(s); }

}  // namespace hs::host

using namespace hs::host;

void HsHost_SetCallSink(HsHost_CallSink sink, void* user) { observer() = {sink, user}; }

#define HS_API extern "C" __attribute__((visibility("default")))

const char* HsHost_ApplySettings(const char* settings_json) {
  static std::string error;
  json given = json::parse(settings_json ? settings_json : "", nullptr, false);
  error = given.is_discarded() ? "host settings are not JSON" : apply_settings(given);
  return error.c_str();
}

// The entry another mode finds by name: its Host takes every Api_ call from then on
// (null: the lines and settings again). Texts reach it as GBK, null as empty.
extern "C" HS_HOST_API void HsHost_SetHandler(hs::Host* host) { handler() = host; }

HS_API int32_t Api_GetVersion(void) {
  if (handler()) return to_handler<int32_t>(0, [](hs::Host& h) { return h.get_version(); });
  call("Api_GetVersion", json::array());
  return settings().version;
}

HS_API void Api_OutPut(const char* text) {
  if (handler()) return to_handler([&](hs::Host& h) { h.output(gbk_arg(text)); });
  call("Api_OutPut", json::array({text_json(text)}));
}

HS_API void Api_SendMsg(const char* robot, int32_t type, int32_t subtype, const char* group,
                        const char* account, const char* content) {
  if (handler())
    return to_handler([&](hs::Host& h) {
      h.send_msg(gbk_arg(robot), type, subtype, gbk_arg(group), gbk_arg(account), gbk_arg(content));
    });
  call("Api_SendMsg", json::array({text_json(robot), type, subtype, text_json(group), text_json(account),
                       text_json(content)}));
}

HS_API void Api_SendObjectMsg(const char* robot, int32_t type, const char* group,
                              const char* account, const char* xml, int32_t subtype) {
  if (handler())
    return to_handler([&](hs::Host& h) {
      h.send_object_msg(gbk_arg(robot), type, gbk_arg(group), gbk_arg(account), gbk_arg(xml), subtype);
    });
  call("Api_SendObjectMsg",
       json::array({text_json(robot), type, text_json(group), text_json(account), text_json(xml), subtype}));
}

HS_API void Api_SendMusic(const char* robot, int32_t type, const char* group, const char* account,
                          const char* brief, const char* first, const char* cover,
                          const char* audio, const char* title, const char* singer,
                          const char* source_name, const char* source_icon) {
  if (handler())
    return to_handler([&](hs::Host& h) {
      h.send_music(gbk_arg(robot), type, gbk_arg(group), gbk_arg(account), gbk_arg(brief), gbk_arg(first),
                   gbk_arg(cover), gbk_arg(audio), gbk_arg(title), gbk_arg(singer), gbk_arg(source_name),
                   gbk_arg(source_icon));
    });
  call("Api_SendMusic", json::array({text_json(robot), type, text_json(group), text_json(account),
                         text_json(brief), text_json(first), text_json(cover), text_json(audio),
                         text_json(title), text_json(singer), text_json(source_name),
                         text_json(source_icon)}));
}

HS_API const char* Api_GetNameCard(const char* robot, const char* group, const char* account) {
  if (handler()) {
    static std::string kept;
    kept = to_handler(std::string(), [&](hs::Host& h) {
      return h.get_name_card(gbk_arg(robot), gbk_arg(group), gbk_arg(account));
    });
    return kept.c_str();
  }
  const char* live = call("Api_GetNameCard", json::array({text_json(robot), text_json(group), text_json(account)}));
  static std::string slot;
  return live_or(slot, live, answer(slot, settings().namecards, key2(group, account)));
}

HS_API const char* Api_GuidGetPicLink(const char* image_code) {
  if (handler()) {
    static std::string kept;
    kept = to_handler(std::string(), [&](hs::Host& h) {
      return h.guid_get_pic_link(gbk_arg(image_code));
    });
    return kept.c_str();
  }
  const char* live = call("Api_GuidGetPicLink", json::array({text_json(image_code)}));
  static std::string slot;
  return live_or(slot, live, answer(slot, settings().piclinks, text_arg(image_code)));
}

HS_API const char* Api_UploadVoice(const char* robot, const uint8_t* block) {
  if (handler()) {
    static std::string kept;
    kept = to_handler(std::string(), [&](hs::Host& h) {
      return h.upload_voice(gbk_arg(robot), block_bytes(block));
    });
    return kept.c_str();
  }
  const char* live = call("Api_UploadVoice", json::array({text_json(robot), block_json(block)}), block);
  static std::string slot;
  slot = hs::utf8_to_gbk(live ? live : settings().voicecode.c_str());
  return slot.c_str();
}

HS_API const char* Api_GetGroupMemberA(const char* robot, const char* group) {
  if (handler()) {
    static std::string kept;
    kept = to_handler(std::string(), [&](hs::Host& h) {
      return h.get_group_member_a(gbk_arg(robot), gbk_arg(group));
    });
    return kept.c_str();
  }
  const char* live = call("Api_GetGroupMemberA", json::array({text_json(robot), text_json(group)}));
  static std::string slot;
  return live_or(slot, live, answer(slot, settings().members, text_arg(group)));
}

HS_API int32_t Api_Kick(const char* robot, const char* group, const char* account) {
  if (handler())
    return to_handler<int32_t>(0, [&](hs::Host& h) {
      return h.kick(gbk_arg(robot), gbk_arg(group), gbk_arg(account));
    });
  call("Api_Kick", json::array({text_json(robot), text_json(group), text_json(account)}));
  auto it = settings().kick.find(key2(group, account));
  return it == settings().kick.end() ? 1 : it->second;
}

HS_API void Api_QuitGroup(const char* robot, const char* group) {
  if (handler())
    return to_handler([&](hs::Host& h) { h.quit_group(gbk_arg(robot), gbk_arg(group)); });
  call("Api_QuitGroup", json::array({text_json(robot), text_json(group)}));
}
