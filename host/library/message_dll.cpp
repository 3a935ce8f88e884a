// Message.DLL: the host functions the plug-in binds by name. Each prints its call as a
// JSON line and answers from the host's settings; returned texts are GBK and stay
// valid until the next call of the same function.
#include <cstdio>
#include <mutex>
#include <string>

#include "base/codepage.h"
#include "library/host_functions.h"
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

// The JSON line of a call: {"api": name, "args": [...]} in the table's order, texts as
// UTF-8, a byte block as {"bytes": N, "head": hex}, a null pointer as null. Written as
// text directly: it goes out for every call the plug-in makes.
std::string call_line(const HostCall& c) {
  const HostFunction& f = host_function(c.function());
  std::string line = "{\"api\":";
  append_json_text(line, f.name);
  line += ",\"args\":[";
  for (size_t i = 0; i < f.args.size(); ++i) {
    if (i > 0) line += ',';
    const HostValue& v = c.args()[i];
    if (v.null && f.args[i].kind != ArgKind::Number) {
      line += "null";
      continue;
    }
    switch (f.args[i].kind) {
      case ArgKind::Text:
        append_json_text(line, gbk_to_utf8(v.text));
        break;
      case ArgKind::Number:
        line += std::to_string(v.number);
        break;
      case ArgKind::Bytes:
        line += bytes_json(v.bytes).dump();
        break;
    }
  }
  line += "]}";
  return line;
}

// Prints the call; returns the observer's answer (UTF-8) or null. The observer gets the
// block's address as the plug-in passed it.
const char* print_call(const HostCall& c, const uint8_t* block = nullptr) {
  const std::string line = call_line(c);
  print_text(line);
  const CallObserver o = observer();
  if (!o.sink) return nullptr;
  return o.sink(o.user, line.c_str(), block);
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
HostHandler*& handler() {
  static HostHandler* h = nullptr;
  return h;
}

std::vector<uint8_t> block_bytes(const uint8_t* block) {
  if (!block) return {};
  const uint8_t* c = block - 4;  // the count stands in the four bytes before the data
  uint32_t count = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<uint32_t>(c[3]) << 24);
  return std::vector<uint8_t>(block, block + count);
}

HostValue text_value(const char* gbk) {
  HostValue v;
  v.null = !gbk;
  if (gbk) v.text = gbk;
  return v;
}
HostValue number_value(int32_t n) {
  HostValue v;
  v.number = n;
  return v;
}
HostValue block_value(const uint8_t* block) {
  HostValue v;
  v.null = !block;
  v.bytes = block_bytes(block);
  return v;
}

// The handler's answer; nothing it throws reaches the plug-in (the neutral answer instead).
HostAnswer handled(const HostCall& c) {
  try {
    return handler()->call(c);
  } catch (...) {
    return {};
  }
}

// The handler's text answer, kept in `slot` until the next call of the same function.
const char* handled_text(std::string& slot, const HostCall& c) {
  slot = handled(c).text;
  return slot.c_str();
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

void print_line(const json& line) {
  print_text(line.dump(-1, ' ', false, json::error_handler_t::replace));
}

static bool& output_batched() {
  static bool batched = false;
  return batched;
}

void print_text(std::string text) {
  if (sink()) {
    sink()(text);
    return;
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!output_batched()) std::fflush(stdout);
}

void set_line_sink(std::function<void(const std::string&)> s) { sink() = std::move(s); }

}  // namespace hs::host

using namespace hs::host;

void HsHost_SetCallSink(HsHost_CallSink sink, void* user) { observer() = {sink, user}; }

void HsHost_SetOutputBatched(int batched) { output_batched() = batched != 0; }

#define HS_API extern "C" __attribute__((visibility("default")))

const char* HsHost_ApplySettings(const char* settings_json) {
  static std::string error;
  json given = json::parse(settings_json ? settings_json : "", nullptr, false);
  error = given.is_discarded() ? "host settings are not JSON" : apply_settings(given);
  return error.c_str();
}

// The entry another mode finds by name: its handler takes every Api_ call from then on
// (null: the lines and settings again). Texts reach it as GBK, null as empty.
extern "C" HS_HOST_API void HsHost_SetHandler(HostHandler* h) { handler() = h; }

using Id = HostFunctionId;

HS_API int32_t Api_GetVersion(void) {
  const HostCall c(Id::GetVersion, {});
  if (handler()) return handled(c).number;
  print_call(c);
  return settings().version;
}

HS_API void Api_OutPut(const char* text) {
  const HostCall c(Id::OutPut, {text_value(text)});
  if (handler()) return (void)handled(c);
  print_call(c);
}

HS_API void Api_SendMsg(const char* robot, int32_t type, int32_t subtype, const char* group,
                        const char* account, const char* content) {
  const HostCall c(Id::SendMsg, {text_value(robot), number_value(type), number_value(subtype),
                                 text_value(group), text_value(account), text_value(content)});
  if (handler()) return (void)handled(c);
  print_call(c);
}

HS_API void Api_SendObjectMsg(const char* robot, int32_t type, const char* group,
                              const char* account, const char* xml, int32_t subtype) {
  const HostCall c(Id::SendObjectMsg,
                   {text_value(robot), number_value(type), text_value(group), text_value(account),
                    text_value(xml), number_value(subtype)});
  if (handler()) return (void)handled(c);
  print_call(c);
}

HS_API void Api_SendMusic(const char* robot, int32_t type, const char* group, const char* account,
                          const char* brief, const char* first, const char* cover,
                          const char* audio, const char* title, const char* singer,
                          const char* source_name, const char* source_icon) {
  const HostCall c(
      Id::SendMusic,
      {text_value(robot), number_value(type), text_value(group), text_value(account),
       text_value(brief), text_value(first), text_value(cover), text_value(audio),
       text_value(title), text_value(singer), text_value(source_name), text_value(source_icon)});
  if (handler()) return (void)handled(c);
  print_call(c);
}

HS_API const char* Api_GetNameCard(const char* robot, const char* group, const char* account) {
  static std::string slot;
  const HostCall c(Id::GetNameCard, {text_value(robot), text_value(group), text_value(account)});
  if (handler()) return handled_text(slot, c);
  const char* live = print_call(c);
  return live_or(slot, live, answer(slot, settings().namecards, key2(group, account)));
}

HS_API const char* Api_GuidGetPicLink(const char* image_code) {
  static std::string slot;
  const HostCall c(Id::GuidGetPicLink, {text_value(image_code)});
  if (handler()) return handled_text(slot, c);
  const char* live = print_call(c);
  return live_or(slot, live, answer(slot, settings().piclinks, text_arg(image_code)));
}

HS_API const char* Api_UploadVoice(const char* robot, const uint8_t* block) {
  static std::string slot;
  const HostCall c(Id::UploadVoice, {text_value(robot), block_value(block)});
  if (handler()) return handled_text(slot, c);
  const char* live = print_call(c, block);
  slot = hs::utf8_to_gbk(live ? live : settings().voicecode.c_str());
  return slot.c_str();
}

HS_API const char* Api_GetGroupMemberA(const char* robot, const char* group) {
  static std::string slot;
  const HostCall c(Id::GetGroupMemberA, {text_value(robot), text_value(group)});
  if (handler()) return handled_text(slot, c);
  const char* live = print_call(c);
  return live_or(slot, live, answer(slot, settings().members, text_arg(group)));
}

HS_API int32_t Api_Kick(const char* robot, const char* group, const char* account) {
  const HostCall c(Id::Kick, {text_value(robot), text_value(group), text_value(account)});
  if (handler()) return handled(c).number;
  print_call(c);
  auto it = settings().kick.find(key2(group, account));
  return it == settings().kick.end() ? 1 : it->second;
}

HS_API void Api_QuitGroup(const char* robot, const char* group) {
  const HostCall c(Id::QuitGroup, {text_value(robot), text_value(group)});
  if (handler()) return (void)handled(c);
  print_call(c);
}
