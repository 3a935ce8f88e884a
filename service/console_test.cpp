#include "console.h"
#include "server.h"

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

namespace hs::service {
namespace {

TEST(CommandMessage, ArgumentKeepsEveryFieldAfterTheGroup) {
  struct Case {
    const char* plaintext;
    bool parsed;
    const char* name;
    const char* argument;
  };
  const Case kCases[] = {
      {"签到|12345|777", true, "签到", ""},
      {"发布通知|111|777|明天|维护", true, "发布通知", "明天|维护"},
      {"转账|1|2|54321*30", true, "转账", "54321*30"},
      {"签到|12345", false, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.plaintext);
    auto cmd = parse_command(c.plaintext);
    ASSERT_EQ(cmd.has_value(), c.parsed);
    if (!cmd) continue;
    EXPECT_EQ(cmd->name, c.name);
    EXPECT_EQ(cmd->argument, c.argument);
  }
}

}  // namespace
}  // namespace hs::service
