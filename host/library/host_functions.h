// The host functions of Message.DLL as one table: each function's name, its arguments
// (name and kind, in the order the plug-in passes them) and the kind of its answer.
// Message.DLL prints its call lines from it, the chat window reads a line's arguments by
// name through it, another host mode receives the calls as a HostCall through a
// HostHandler, and the test driver names its recorded calls from it.
// Needs: nothing but the standard library (the table is constexpr; HostCall's accessors
// are in host_functions.cpp).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hs::host {

enum class ArgKind { Text, Number, Bytes };
enum class AnswerKind { None, Text, Number };

struct HostArgument {
  std::string_view name;
  ArgKind kind;
};

struct HostFunction {
  std::string_view name;
  std::span<const HostArgument> args;
  AnswerKind answer;
};

// The functions, in the table's order.
enum class HostFunctionId {
  GetVersion,
  OutPut,
  SendMsg,
  SendObjectMsg,
  SendMusic,
  GetNameCard,
  GuidGetPicLink,
  UploadVoice,
  GetGroupMemberA,
  Kick,
  QuitGroup,
};

namespace host_args {
using enum ArgKind;
inline constexpr HostArgument kOutPut[] = {{"text", Text}};
inline constexpr HostArgument kSendMsg[] = {{"robot", Text}, {"type", Number},  {"subtype", Number},
                                            {"group", Text}, {"account", Text}, {"content", Text}};
inline constexpr HostArgument kSendObjectMsg[] = {{"robot", Text}, {"type", Number},
                                                  {"group", Text}, {"account", Text},
                                                  {"xml", Text},   {"subtype", Number}};
inline constexpr HostArgument kSendMusic[] = {
    {"robot", Text}, {"type", Number}, {"group", Text},       {"account", Text},
    {"brief", Text}, {"first", Text},  {"cover", Text},       {"audio", Text},
    {"title", Text}, {"singer", Text}, {"source_name", Text}, {"source_icon", Text}};
inline constexpr HostArgument kRobotGroupAccount[] = {
    {"robot", Text}, {"group", Text}, {"account", Text}};
inline constexpr HostArgument kRobotGroup[] = {{"robot", Text}, {"group", Text}};
inline constexpr HostArgument kImageCode[] = {{"image_code", Text}};
inline constexpr HostArgument kUploadVoice[] = {{"robot", Text}, {"block", Bytes}};
}  // namespace host_args

inline constexpr std::array<HostFunction, 11> kHostFunctions = {{
    {"Api_GetVersion", {}, AnswerKind::Number},
    {"Api_OutPut", host_args::kOutPut, AnswerKind::None},
    {"Api_SendMsg", host_args::kSendMsg, AnswerKind::None},
    {"Api_SendObjectMsg", host_args::kSendObjectMsg, AnswerKind::None},
    {"Api_SendMusic", host_args::kSendMusic, AnswerKind::None},
    {"Api_GetNameCard", host_args::kRobotGroupAccount, AnswerKind::Text},
    {"Api_GuidGetPicLink", host_args::kImageCode, AnswerKind::Text},
    {"Api_UploadVoice", host_args::kUploadVoice, AnswerKind::Text},
    {"Api_GetGroupMemberA", host_args::kRobotGroup, AnswerKind::Text},
    {"Api_Kick", host_args::kRobotGroupAccount, AnswerKind::Number},
    {"Api_QuitGroup", host_args::kRobotGroup, AnswerKind::None},
}};

constexpr const HostFunction& host_function(HostFunctionId id) {
  return kHostFunctions[static_cast<size_t>(id)];
}

// The function called `name`, or nullopt.
constexpr std::optional<HostFunctionId> find_host_function(std::string_view name) {
  for (size_t i = 0; i < kHostFunctions.size(); ++i)
    if (kHostFunctions[i].name == name) return static_cast<HostFunctionId>(i);
  return std::nullopt;
}

// The position of the argument `name` of `function`, or nullopt.
constexpr std::optional<size_t> argument_index(const HostFunction& function,
                                               std::string_view name) {
  for (size_t i = 0; i < function.args.size(); ++i)
    if (function.args[i].name == name) return i;
  return std::nullopt;
}

// One argument's value as it crossed the interface: a text (GBK; a null pointer reads as
// empty and is marked null), a number, or the data of a byte block (null: none passed).
struct HostValue {
  std::string text;
  int32_t number = 0;
  std::vector<uint8_t> bytes;
  bool null = false;
};

// One call of a host function with its arguments in the table's order.
class HostCall {
 public:
  // Throws std::invalid_argument when the count of `args` is not the function's.
  HostCall(HostFunctionId function, std::vector<HostValue> args);
  HostFunctionId function() const { return function_; }
  std::string_view name() const { return host_function(function_).name; }
  const std::vector<HostValue>& args() const { return args_; }
  // The argument called `name`; throws std::invalid_argument when the function has none
  // of that name and kind.
  const std::string& text(std::string_view name) const;
  int32_t number(std::string_view name) const;
  const std::vector<uint8_t>& bytes(std::string_view name) const;

 private:
  const HostValue& arg(std::string_view name, ArgKind kind) const;
  HostFunctionId function_;
  std::vector<HostValue> args_;
};

// The answer of a call: `text` (GBK) for the functions that answer a text, `number` for
// those that answer a number; the other field is unused.
struct HostAnswer {
  std::string text;
  int32_t number = 0;
};

// Another host mode that takes every host function call Message.DLL gets, in place of its
// call lines and settings. What it throws does not reach the plug-in: the call's answer
// is then empty / 0.
class HostHandler {
 public:
  virtual ~HostHandler() = default;
  virtual HostAnswer call(const HostCall& call) = 0;
};

// Carries a call out on `target`, an object with one member function a host function
// (get_version, output, send_msg, ... quit_group, arguments in the table's order, texts
// GBK, a byte block as its data), and returns its answer.
template <typename Target>
HostAnswer call_on(Target& target, const HostCall& c) {
  HostAnswer a;
  switch (c.function()) {
    case HostFunctionId::GetVersion:
      a.number = target.get_version();
      break;
    case HostFunctionId::OutPut:
      target.output(c.text("text"));
      break;
    case HostFunctionId::SendMsg:
      target.send_msg(c.text("robot"), c.number("type"), c.number("subtype"), c.text("group"),
                      c.text("account"), c.text("content"));
      break;
    case HostFunctionId::SendObjectMsg:
      target.send_object_msg(c.text("robot"), c.number("type"), c.text("group"), c.text("account"),
                             c.text("xml"), c.number("subtype"));
      break;
    case HostFunctionId::SendMusic:
      target.send_music(c.text("robot"), c.number("type"), c.text("group"), c.text("account"),
                        c.text("brief"), c.text("first"), c.text("cover"), c.text("audio"),
                        c.text("title"), c.text("singer"), c.text("source_name"),
                        c.text("source_icon"));
      break;
    case HostFunctionId::GetNameCard:
      a.text = target.get_name_card(c.text("robot"), c.text("group"), c.text("account"));
      break;
    case HostFunctionId::GuidGetPicLink:
      a.text = target.guid_get_pic_link(c.text("image_code"));
      break;
    case HostFunctionId::UploadVoice:
      a.text = target.upload_voice(c.text("robot"), c.bytes("block"));
      break;
    case HostFunctionId::GetGroupMemberA:
      a.text = target.get_group_member_a(c.text("robot"), c.text("group"));
      break;
    case HostFunctionId::Kick:
      a.number = target.kick(c.text("robot"), c.text("group"), c.text("account"));
      break;
    case HostFunctionId::QuitGroup:
      target.quit_group(c.text("robot"), c.text("group"));
      break;
  }
  return a;
}

}  // namespace hs::host
