// Message.DLL: what each host function prints and answers, its settings, and the
// plug-in's binding to it (texts GBK towards the plug-in, UTF-8 in the lines).
#include <gtest/gtest.h>

#include <filesystem>

#include "export/host_binding.h"
#include "fakes.h"
#include "library/host_library.h"

namespace hs::host {
namespace {

using nlohmann::json;

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

class HostLibraryTest : public ::testing::Test {
 protected:
  HostLibraryTest() {
    reset_settings();
    set_line_sink([this](const std::string& line) { lines.push_back(json::parse(line)); });
  }
  ~HostLibraryTest() override {
    set_line_sink(nullptr);
    reset_settings();
  }
  std::vector<json> lines;
  // The plug-in's binding, over the library in the run directory (the same instance).
  HostBinding binding{std::filesystem::path(HS_RUN_DIR) / "Message.DLL"};
};

json api(const char* name, json args) { return {{"api", name}, {"args", std::move(args)}}; }

TEST_F(HostLibraryTest, EveryFunctionPrintsItsArgumentsInOrder) {
  binding.output("幻枢插件已经开启");
  binding.send_msg("10001", 2, 0, "123456", "654321", "签到成功\\n明天再来");
  binding.send_object_msg("10001", 1, "123456", "654321", "<msg/>", 3);
  binding.send_music("10001", 2, "1", "2", "简介", "首项", "封面", "音频", "标题", "歌手", "来源",
                     "图标");
  binding.quit_group("10001", "123456");
  EXPECT_EQ(
      lines,
      (std::vector<json>{
          api("Api_OutPut", {u8s(u8"幻枢插件已经开启")}),
          api("Api_SendMsg", {"10001", 2, 0, "123456", "654321", u8s(u8"签到成功\\n明天再来")}),
          api("Api_SendObjectMsg", {"10001", 1, "123456", "654321", "<msg/>", 3}),
          api("Api_SendMusic",
              {"10001", 2, "1", "2", u8s(u8"简介"), u8s(u8"首项"), u8s(u8"封面"), u8s(u8"音频"),
               u8s(u8"标题"), u8s(u8"歌手"), u8s(u8"来源"), u8s(u8"图标")}),
          api("Api_QuitGroup", {"10001", "123456"}),
      }));
}

TEST_F(HostLibraryTest, AnswersComeFromTheSettings) {
  ASSERT_EQ(apply_settings({{"version", 1447304062},
                            {"namecards", {{"123456/654321", u8s(u8"小明")}}},
                            {"members", {{"123456", "654321|111"}}},
                            {"kick", {{"123456/111", 0}}},
                            {"piclinks", {{"{ABC}.jpg", "http://p/1.jpg"}}},
                            {"voicecode", "[Voi=1]"}}),
            "");
  EXPECT_EQ(binding.get_version(), 1447304062);
  EXPECT_EQ(binding.get_name_card("10001", "123456", "654321"), "小明");
  EXPECT_EQ(binding.get_name_card("10001", "123456", "999"), "");
  EXPECT_EQ(binding.get_group_member_a("10001", "123456"), "654321|111");
  EXPECT_EQ(binding.kick("10001", "123456", "111"), 0);
  EXPECT_EQ(binding.kick("10001", "123456", "222"), 1);
  EXPECT_EQ(binding.guid_get_pic_link("{ABC}.jpg"), "http://p/1.jpg");
  EXPECT_EQ(binding.upload_voice("10001", {0x02, 0x23, 0x21}), "[Voi=1]");
  EXPECT_EQ(lines, (std::vector<json>{
                       api("Api_GetVersion", json::array()),
                       api("Api_GetNameCard", {"10001", "123456", "654321"}),
                       api("Api_GetNameCard", {"10001", "123456", "999"}),
                       api("Api_GetGroupMemberA", {"10001", "123456"}),
                       api("Api_Kick", {"10001", "123456", "111"}),
                       api("Api_Kick", {"10001", "123456", "222"}),
                       api("Api_GuidGetPicLink", {"{ABC}.jpg"}),
                       api("Api_UploadVoice", {"10001", {{"bytes", 3}, {"head", "022321"}}}),
                   }));
}

TEST_F(HostLibraryTest, DefaultsAndRejectedSettings) {
  EXPECT_EQ(binding.get_version(), 1447304063);
  const json kRejected[] = {
      {{"version", "x"}},
      {{"namecards", {{"1/2", 3}}}},
      {{"kick", {{"1/2", "a"}}}},
      {{"voicecode", 1}},
      {{"other", 1}},
      {{"version", 5}, {"members", 1}},
      json::array(),
  };
  for (const json& bad : kRejected) {
    SCOPED_TRACE(bad.dump());
    EXPECT_NE(apply_settings(bad), "");
  }
  EXPECT_EQ(binding.get_version(), 1447304063);  // nothing of a rejected line was applied
  EXPECT_EQ(std::string(HsHost_ApplySettings("{\"version\": 7}")), "");
  EXPECT_EQ(binding.get_version(), 7);
  EXPECT_NE(std::string(HsHost_ApplySettings("not json")), "");
}

TEST(HostBinding, MissingLibraryOrFunctionIsABindError) {
  HostBinding no_library("/nonexistent/Message.DLL");
  EXPECT_THROW(no_library.get_version(), BindError);
  // A library without the host functions: the plug-in itself.
  HostBinding no_function(std::filesystem::path(HS_RUN_DIR) / u8"幻枢.xx.dll");
  try {
    no_function.send_msg("1", 2, 0, "3", "4", "x");
    FAIL() << "bound a function that is not there";
  } catch (const BindError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("在Message.DLL中找不到函数Api_SendMsg"));
  }
}

TEST(ByteBlock, IsOneThenCountThenBytes) {
  EXPECT_EQ(make_byte_block({}), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> data(0x10203, 7);
  auto block = make_byte_block(data);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 9),
            (std::vector<uint8_t>{1, 0, 0, 0, 0x03, 0x02, 0x01, 0, 7}));
  EXPECT_EQ(block.size(), data.size() + 8);
}

}  // namespace
}  // namespace hs::host
