// Message.DLL: the host functions the plug-in binds by name. Each prints its call as a
// JSON line and answers from the host's settings; returned texts are GBK and stay
// valid until the next call of the same function.
#include <cstdio>
#include <mutex>
#include <span>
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

std::vector<uint8_t> block_bytes(const uint8_t* block) {
  if (!block) return {};
  const uint8_t* c = block - 4;  // the count stands in the four bytes before the data
  uint32_t count = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<uint32_t>(c[3]) << 24);
  return std::vector<uint8_t>(block, block + count);
}

// One argument as the plug-in passed it, read as the function's table says: a text
// (GBK, null allowed), a number or a byte block (null allowed).
struct Arg {
  const char* text = nullptr;
  int32_t number = 0;
  const uint8_t* block = nullptr;
};
Arg text_arg_of(const char* gbk) { return {gbk, 0, nullptr}; }
Arg number_arg(int32_t n) { return {nullptr, n, nullptr}; }
Arg block_arg(const uint8_t* block) { return {nullptr, 0, block}; }

// The JSON line of a call: {"api": name, "args": [...]} in the table's order, texts as
// UTF-8, a byte block as {"bytes": N, "head": hex}, a null pointer as null. Written as
// text directly from the plug-in's arguments: it goes out for every call the plug-in makes.
std::string call_line(HostFunctionId id, std::span<const Arg> args) {
  const HostFunction& f = host_function(id);
  std::string line = "{\"api\":";
  append_json_text(line, f.name);
  line += ",\"args\":[";
  for (size_t i = 0; i < f.args.size(); ++i) {
    if (i > 0) line += ',';
    const Arg& a = args[i];
    switch (f.args[i].kind) {
      case ArgKind::Text:
        if (a.text)
          append_json_text(line, gbk_to_utf8(a.text));
        else
          line += "null";
        break;
      case ArgKind::Number:
        line += std::to_string(a.number);
        break;
      case ArgKind::Bytes:
        line += a.block ? bytes_json(block_bytes(a.block)).dump() : std::string("null");
        break;
    }
  }
  line += "]}";
  return line;
}

// Prints the call; returns the observer's answer (UTF-8) or null. The observer gets the
// block's address as the plug-in passed it.
const char* print_call(HostFunctionId id, std::span<const Arg> args) {
  std::string line = call_line(id, args);
  const CallObserver o = observer();
  if (!o.sink) {
    print_text(std::move(line));
    return nullptr;
  }
  print_text(line);
  const uint8_t* block = nullptr;
  for (const Arg& a : args) block = a.block ? a.block : block;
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

// The call as the handler takes it: texts as GBK (null as empty and null), the block's bytes.
HostCall host_call(HostFunctionId id, std::span<const Arg> args) {
  const HostFunction& f = host_function(id);
  std::vector<HostValue> values(f.args.size());
  for (size_t i = 0; i < f.args.size(); ++i) {
    HostValue& v = values[i];
    const Arg& a = args[i];
    switch (f.args[i].kind) {
      case ArgKind::Text:
        v.null = !a.text;
        if (a.text) v.text = a.text;
        break;
      case ArgKind::Number:
        v.number = a.number;
        break;
      case ArgKind::Bytes:
        v.null = !a.block;
        v.bytes = block_bytes(a.block);
        break;
    }
  }
  return HostCall(id, std::move(values));
}

// The handler's answer; nothing it throws reaches the plug-in (the neutral answer instead).
HostAnswer handled(HostFunctionId id, std::span<const Arg> args) {
  try {
    return handler()->call(host_call(id, args));
  } catch (...) {
    return {};
  }
}

// The handler's text answer, kept in `slot` until the next call of the same function.
const char* handled_text(std::string& slot, HostFunctionId id, std::span<const Arg> args) {
  slot = handled(id, args).text;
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
  if (handler()) return handled(Id::GetVersion, {}).number;
  print_call(Id::GetVersion, {});
  return settings().version;
}

HS_API void Api_OutPut(const char* text) {
  const Arg args[] = {text_arg_of(text)};
  if (handler()) return (void)handled(Id::OutPut, args);
  print_call(Id::OutPut, args);
}

HS_API void Api_SendMsg(const char* robot, int32_t type, int32_t subtype, const char* group,
                        const char* account, const char* content) {
  const Arg args[] = {text_arg_of(robot), number_arg(type),     number_arg(subtype),
                      text_arg_of(group), text_arg_of(account), text_arg_of(content)};
  if (handler()) return (void)handled(Id::SendMsg, args);
  print_call(Id::SendMsg, args);
}

HS_API void Api_SendObjectMsg(const char* robot, int32_t type, const char* group,
                              const char* account, const char* xml, int32_t subtype) {
  const Arg args[] = {text_arg_of(robot),   number_arg(type), text_arg_of(group),
                      text_arg_of(account), text_arg_of(xml), number_arg(subtype)};
  if (handler()) return (void)handled(Id::SendObjectMsg, args);
  print_call(Id::SendObjectMsg, args);
}

HS_API void Api_SendMusic(const char* robot, int32_t type, const char* group, const char* account,
                          const char* brief, const char* first, const char* cover,
                          const char* audio, const char* title, const char* singer,
                          const char* source_name, const char* source_icon) {
  const Arg args[] = {text_arg_of(robot),   number_arg(type),         text_arg_of(group),
                      text_arg_of(account), text_arg_of(brief),       text_arg_of(first),
                      text_arg_of(cover),   text_arg_of(audio),       text_arg_of(title),
                      text_arg_of(singer),  text_arg_of(source_name), text_arg_of(source_icon)};
  if (handler()) return (void)handled(Id::SendMusic, args);
  print_call(Id::SendMusic, args);
}

HS_API const char* Api_GetNameCard(const char* robot, const char* group, const char* account) {
  static std::string slot;
  const Arg args[] = {text_arg_of(robot), text_arg_of(group), text_arg_of(account)};
  if (handler()) return handled_text(slot, Id::GetNameCard, args);
  const char* live = print_call(Id::GetNameCard, args);
  return live_or(slot, live, answer(slot, settings().namecards, key2(group, account)));
}

HS_API const char* Api_GuidGetPicLink(const char* image_code) {
  static std::string slot;
  const Arg args[] = {text_arg_of(image_code)};
  if (handler()) return handled_text(slot, Id::GuidGetPicLink, args);
  const char* live = print_call(Id::GuidGetPicLink, args);
  return live_or(slot, live, answer(slot, settings().piclinks, text_arg(image_code)));
}

HS_API const char* Api_UploadVoice(const char* robot, const uint8_t* block) {
  static std::string slot;
  const Arg args[] = {text_arg_of(robot), block_arg(block)};
  if (handler()) return handled_text(slot, Id::UploadVoice, args);
  const char* live = print_call(Id::UploadVoice, args);
  slot = hs::utf8_to_gbk(live ? live : settings().voicecode.c_str());
  return slot.c_str();
}

HS_API const char* Api_GetGroupMemberA(const char* robot, const char* group) {
  static std::string slot;
  const Arg args[] = {text_arg_of(robot), text_arg_of(group)};
  if (handler()) return handled_text(slot, Id::GetGroupMemberA, args);
  const char* live = print_call(Id::GetGroupMemberA, args);
  return live_or(slot, live, answer(slot, settings().members, text_arg(group)));
}

HS_API int32_t Api_Kick(const char* robot, const char* group, const char* account) {
  const Arg args[] = {text_arg_of(robot), text_arg_of(group), text_arg_of(account)};
  if (handler()) return handled(Id::Kick, args).number;
  print_call(Id::Kick, args);
  auto it = settings().kick.find(key2(group, account));
  return it == settings().kick.end() ? 1 : it->second;
}

HS_API void Api_QuitGroup(const char* robot, const char* group) {
  const Arg args[] = {text_arg_of(robot), text_arg_of(group)};
  if (handler()) return (void)handled(Id::QuitGroup, args);
  print_call(Id::QuitGroup, args);
}
