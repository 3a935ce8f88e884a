#include "commands/command_docs.h"

#include <gtest/gtest.h>

#include "base/codepage.h"
#include "commands/command_block.h"
#include "commands/game_commands.h"
#include "connection/link.h"
#include "fakes.h"
#include "frame/config.h"

namespace hs {
namespace {

// Every row that takes an argument has its form and an example, and the example is
// taken by that row as typed.
TEST(CommandDocs, EveryArgumentRowHasAFormAndAWorkingExample) {
  size_t rows = 0;
  for (Family family : command_block()) {
    for (const CommandRow& row : family()) {
      ++rows;
      if (row.match != Match::Prefix && row.match != Match::BeginsEnds) continue;
      const ArgumentDoc* doc = argument_doc(row);
      ASSERT_NE(doc, nullptr) << gbk_to_utf8(row.keyword) << " has no argument form";
      Event ev;
      ev.type = 2;
      ev.message = doc->example;
      EXPECT_TRUE(row_matches(row, ev)) << gbk_to_utf8(doc->example);
    }
  }
  EXPECT_GT(rows, 100u);
}

class FakeLink : public Link {
 public:
  std::vector<Gbk> sent;  // command names
  void send_command(const Gbk& command, const Gbk&, const Gbk&, const Gbk&) override {
    sent.push_back(command);
  }
};

// The game commands' examples, typed by a master in a group, are forwarded as they are
// and get no refusal: the forms shown work as typed.
TEST(CommandDocs, GameExamplesAreForwardedAsTyped) {
  const Family kGame[] = {game_rows, game_transfer_rows, game_sell_rows, game_privileged_rows,
                          game_addition_rows};
  for (Family family : kGame) {
    for (const CommandRow& row : family()) {
      const ArgumentDoc* doc = argument_doc(row);
      if (!doc) continue;
      test::TestContext t;
      FakeLink link;
      t.ctx.link = &link;
      t.ctx.robot = "10000";
      t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
      t.set(kConfigIni, "基本配置", "主人QQ", "10001");
      Event ev;
      ev.type = 2;
      ev.source = "20002";
      ev.actor = "10001";
      ev.message = doc->example;
      run_families(t.ctx, ev, std::span<const Family>(&family, 1));
      EXPECT_EQ(link.sent, std::vector<Gbk>{row.keyword}) << gbk_to_utf8(doc->example);
      EXPECT_TRUE(t.host.of("Api_SendMsg").empty()) << gbk_to_utf8(doc->example);
    }
  }
}

TEST(CommandDocs, MarkdownHasOneLinePerRow) {
  const std::string md = commands_markdown();
  size_t rows = 0;
  for (Family family : command_block()) rows += family().size();
  size_t lines = 0;
  for (size_t p = md.find("\n| "); p != std::string::npos; p = md.find("\n| ", p + 1)) ++lines;
  EXPECT_EQ(lines, rows + 3 + 1);  // the router's three commands and the header
  EXPECT_NE(md.find(gbk_to_utf8("| `转账` | prefix: `QQ*数额` | group | no |")), std::string::npos);
  EXPECT_NE(md.find(gbk_to_utf8("| `一键踢出` | exact | group, private | yes |")),
            std::string::npos);
}

}  // namespace
}  // namespace hs
