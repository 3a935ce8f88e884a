// The table of host functions against what really crosses the interface: every function
// is exported by Message.DLL and bound by the plug-in under the table's name, a handler
// gets each call with its arguments by name, and the call lines keep their exact bytes.
#include "library/host_functions.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "export/host_binding.h"
#include "library/host_library.h"

namespace hs::host {
namespace {

std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

const std::filesystem::path kLibrary = std::filesystem::path(HS_RUN_DIR) / "Message.DLL";

TEST(HostFunctionTable, MatchesTheExportsAndThePluginsBinding) {
  void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib);
  std::set<std::string_view> table;
  for (const HostFunction& f : kHostFunctions) {
    EXPECT_TRUE(dlsym(lib, std::string(f.name).c_str())) << f.name;
    EXPECT_TRUE(table.insert(f.name).second) << "twice: " << f.name;
    std::set<std::string_view> args;
    for (const HostArgument& a : f.args)
      EXPECT_TRUE(args.insert(a.name).second) << f.name << " " << a.name;
  }
  const std::set<std::string_view> bound(std::begin(kBoundHostFunctions),
                                         std::end(kBoundHostFunctions));
  EXPECT_EQ(table, bound);
  EXPECT_EQ(std::size(kBoundHostFunctions), bound.size());
}

TEST(HostFunctionTable, LooksUpByName) {
  EXPECT_EQ(find_host_function("Api_Kick"), HostFunctionId::Kick);
  EXPECT_EQ(find_host_function("Api_kick"), std::nullopt);
  const HostFunction& music = host_function(HostFunctionId::SendMusic);
  EXPECT_EQ(argument_index(music, "source_icon"), 11u);
  EXPECT_EQ(argument_index(music, "content"), std::nullopt);
  EXPECT_THROW(HostCall(HostFunctionId::Kick, {}), std::invalid_argument);
  const HostCall kick(HostFunctionId::Kick,
                      {{"10000", 0, {}, false}, {"20002", 0, {}, false}, {"10001", 0, {}, false}});
  EXPECT_EQ(kick.text("account"), "10001");
  EXPECT_THROW((void)kick.number("group"), std::invalid_argument);  // a text, not a number
}

// Records every call a handler gets, answering from the table's answer kind.
struct Recorder : HostHandler {
  std::vector<std::string> names;
  std::vector<HostCall> calls;
  HostAnswer call(const HostCall& c) override {
    names.emplace_back(c.name());
    calls.push_back(c);
    const AnswerKind kind = host_function(c.function()).answer;
    return {kind == AnswerKind::Text ? "答" + std::string(c.name()) : "",
            kind == AnswerKind::Number ? 7 : 0};
  }
};

TEST(HostFunctionTable, EveryBoundFunctionReachesTheHandlerUnderItsName) {
  void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib);
  auto set_handler = reinterpret_cast<void (*)(HostHandler*)>(dlsym(lib, "HsHost_SetHandler"));
  ASSERT_TRUE(set_handler);
  Recorder recorder;
  HostBinding binding(kLibrary);
  set_handler(&recorder);
  EXPECT_EQ(binding.get_version(), 7);
  binding.output("开启");
  binding.send_msg("1", 2, 3, "4", "5", "内容");
  binding.send_object_msg("1", 2, "4", "5", "<msg/>", 6);
  binding.send_music("1", 2, "g", "a", "b", "f", "c", "au", "t", "s", "sn", "si");
  EXPECT_EQ(binding.get_name_card("1", "4", "5"), "答Api_GetNameCard");
  EXPECT_EQ(binding.guid_get_pic_link("{X}.jpg"), "答Api_GuidGetPicLink");
  EXPECT_EQ(binding.upload_voice("1", {9, 8, 7}), "答Api_UploadVoice");
  EXPECT_EQ(binding.get_group_member_a("1", "4"), "答Api_GetGroupMemberA");
  EXPECT_EQ(binding.kick("1", "4", "5"), 7);
  binding.quit_group("1", "4");
  set_handler(nullptr);

  std::vector<std::string> table;
  for (const HostFunction& f : kHostFunctions) table.emplace_back(f.name);
  EXPECT_EQ(recorder.names, table);
  ASSERT_EQ(recorder.calls.size(), table.size());
  const HostCall& send = recorder.calls[2];
  EXPECT_EQ(send.number("subtype"), 3);
  EXPECT_EQ(send.text("content"), "内容");
  EXPECT_EQ(recorder.calls[3].number("subtype"), 6);
  EXPECT_EQ(recorder.calls[4].text("source_icon"), "si");
  EXPECT_EQ(recorder.calls[7].bytes("block"), (std::vector<uint8_t>{9, 8, 7}));
}

// The call lines are a protocol other programs read: the same bytes for every kind of
// argument (texts UTF-8, numbers, a byte block, a null pointer).
TEST(HostFunctionTable, CallLinesKeepTheirBytes) {
  std::vector<std::string> lines;
  set_line_sink([&](const std::string& line) { lines.push_back(line); });
  void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib);
  auto send_msg = reinterpret_cast<void (*)(const char*, int32_t, int32_t, const char*, const char*,
                                            const char*)>(dlsym(lib, "Api_SendMsg"));
  auto upload =
      reinterpret_cast<const char* (*)(const char*, const uint8_t*)>(dlsym(lib, "Api_UploadVoice"));
  auto version = reinterpret_cast<int32_t (*)()>(dlsym(lib, "Api_GetVersion"));
  ASSERT_TRUE(send_msg && upload && version);
  send_msg("10001", 2, -1, nullptr, "654321", "签到");
  const std::vector<uint8_t> block = make_byte_block({0xab, 0x01});
  upload("10001", block.data() + 8);
  upload("10001", nullptr);
  version();
  set_line_sink(nullptr);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                utf8(u8R"({"api":"Api_SendMsg","args":["10001",2,-1,null,"654321","签到"]})"),
                R"({"api":"Api_UploadVoice","args":["10001",{"bytes":2,"head":"ab01"}]})",
                R"({"api":"Api_UploadVoice","args":["10001",null]})",
                R"({"api":"Api_GetVersion","args":[]})"}));
}

}  // namespace
}  // namespace hs::host
