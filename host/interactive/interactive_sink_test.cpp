// Message.DLL's live observer: it sees every call line (and the SILK block of an
// upload), and its answers replace the settings' answers of the text functions.
#include <gtest/gtest.h>

#include <filesystem>

#include "export/host_binding.h"
#include "library/host_library.h"

namespace hs::host {
namespace {

using nlohmann::json;

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

struct Recorder {
  std::vector<json> lines;
  std::vector<std::vector<uint8_t>> blocks;
  std::map<std::string, std::string> answers;  // api -> UTF-8 answer
  std::string slot;

  static const char* sink(void* user, const char* line, const uint8_t* block) {
    auto* self = static_cast<Recorder*>(user);
    json parsed = json::parse(line);
    self->lines.push_back(parsed);
    if (block) {
      int32_t n = 0;
      std::memcpy(&n, block - 4, 4);
      self->blocks.emplace_back(block, block + n);
    }
    auto it = self->answers.find(parsed["api"].get<std::string>());
    if (it == self->answers.end()) return nullptr;
    self->slot = it->second;
    return self->slot.c_str();
  }
};

class CallSinkTest : public ::testing::Test {
 protected:
  CallSinkTest() {
    reset_settings();
    set_line_sink([this](const std::string& line) { printed.push_back(json::parse(line)); });
    HsHost_SetCallSink(&Recorder::sink, &recorder);
  }
  ~CallSinkTest() override {
    HsHost_SetCallSink(nullptr, nullptr);
    set_line_sink(nullptr);
    reset_settings();
  }
  std::vector<json> printed;
  Recorder recorder;
  HostBinding binding{std::filesystem::path(HS_RUN_DIR) / "Message.DLL"};
};

json api(const char* name, json args) { return {{"api", name}, {"args", std::move(args)}}; }

TEST_F(CallSinkTest, ObserverSeesEveryLineAsPrinted) {
  binding.send_msg("10000", 2, 0, "20002", "10001", "签到成功\\n当前幻币：100");
  binding.upload_voice("10000", {0x02, 0x23, 0x21, 0x53});
  binding.quit_group("10000", "20002");
  const std::vector<json> expected = {
      api("Api_SendMsg", {"10000", 2, 0, "20002", "10001", u8s(u8"签到成功\\n当前幻币：100")}),
      api("Api_UploadVoice", {"10000", {{"bytes", 4}, {"head", "02232153"}}}),
      api("Api_QuitGroup", {"10000", "20002"}),
  };
  EXPECT_EQ(recorder.lines, expected);
  EXPECT_EQ(printed, expected);  // the lines still go out
  EXPECT_EQ(recorder.blocks, (std::vector<std::vector<uint8_t>>{{0x02, 0x23, 0x21, 0x53}}));
}

TEST_F(CallSinkTest, ObserverAnswersReplaceTheSettingsAndSilenceLeavesThem) {
  ASSERT_EQ(apply_settings({{"namecards", {{"20002/10001", u8s(u8"设置名")}}},
                            {"members", {{"20002", "from settings"}}},
                            {"voicecode", "[Voi=settings]"}}),
            "");
  recorder.answers = {{"Api_GetNameCard", u8s(u8"演示成员")},
                      {"Api_UploadVoice", "[Voi=voice/voice-1.silk]"}};
  EXPECT_EQ(binding.get_name_card("10000", "20002", "10001"), "演示成员");
  EXPECT_EQ(binding.upload_voice("10000", {1}), "[Voi=voice/voice-1.silk]");
  EXPECT_EQ(binding.get_group_member_a("10000", "20002"), "from settings");
  recorder.answers.clear();
  EXPECT_EQ(binding.get_name_card("10000", "20002", "10001"), "设置名");
  EXPECT_EQ(binding.upload_voice("10000", {1}), "[Voi=settings]");
}

TEST_F(CallSinkTest, RemovedObserverSeesNothing) {
  HsHost_SetCallSink(nullptr, nullptr);
  binding.output("x");
  EXPECT_TRUE(recorder.lines.empty());
  EXPECT_EQ(printed, (std::vector<json>{api("Api_OutPut", {"x"})}));
}

}  // namespace
}  // namespace hs::host
