#include "console.h"

#include <gtest/gtest.h>

namespace hs::service {
namespace {

TEST(Console, LinesBecomeMessages) {
  struct Case {
    const char8_t* line;
    ConsoleAction::Kind kind;
    Gbk message;
  };
  const Case kCases[] = {
      {u8"公告 今天维护\\n明天开服", ConsoleAction::Push, "公告|今天维护\\n明天开服"},
      {u8"  通知   晚上 八点  \r", ConsoleAction::Push, "通知|晚上 八点"},
      {u8"魔尊 魔尊降临", ConsoleAction::Push, "魔尊|魔尊降临"},
      {u8"结婚公告 甲和乙结婚了", ConsoleAction::Push, "结婚公告|甲和乙结婚了"},
      {u8"send 20002 10001 你好 世界", ConsoleAction::Push, "send|20002|10001|你好 世界"},
      {u8"send 20002", ConsoleAction::Help, ""},
      {u8"公告", ConsoleAction::Push, "公告|"},
      {u8"quit", ConsoleAction::Quit, ""},
      {u8"公告板 x", ConsoleAction::Help, ""},
      {u8"   ", ConsoleAction::Nothing, ""},
  };
  for (const auto& c : kCases) {
    const ConsoleAction a = parse_console_line(reinterpret_cast<const char*>(c.line));
    EXPECT_EQ(a.kind, c.kind) << a.message;
    EXPECT_EQ(a.message, c.message);
  }
}

TEST(Console, PushOptions) {
  EXPECT_EQ(push_message(reinterpret_cast<const char*>(u8"公告|欢迎")), "公告|欢迎");
  EXPECT_EQ(push_message(reinterpret_cast<const char*>(u8"send|1|2|x")), "send|1|2|x");
  EXPECT_EQ(push_message(reinterpret_cast<const char*>(u8"其他|x")), "");
  EXPECT_EQ(push_message(""), "");
}

}  // namespace
}  // namespace hs::service
