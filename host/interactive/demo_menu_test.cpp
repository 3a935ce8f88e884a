// The demo's menu against the real command rows.
#include <gtest/gtest.h>

#include "base/codepage.h"
#include "base/text.h"
#include "commands/command_block.h"
#include "fakes.h"
#include "frame/config.h"
#include "frame/seams.h"
#include "interactive/interactive_setup.h"

namespace hs::host {
namespace {

class FakeLink : public Link {
 public:
  std::vector<Gbk> sent;
  void send_command(const Gbk& command, const Gbk&, const Gbk&, const Gbk&) override {
    sent.push_back(command);
  }
};

// Every entry of the demo menu works as it is shown: typed by the demo member in the
// demo group, it goes to the service with no refusal.
TEST(DemoMenu, EveryEntryWorksAsTyped) {
  std::vector<Gbk> entries;
  const std::vector<Gbk> lines = split(kDemoMenu, "\\n");
  ASSERT_GT(lines.size(), 1u);
  for (size_t i = 1; i < lines.size(); ++i)
    for (const Gbk& e : split(lines[i], " | ")) entries.push_back(e);
  EXPECT_EQ(entries.size(), 80u);
  for (const Gbk& entry : entries) {
    test::TestContext t;
    FakeLink link;
    t.ctx.link = &link;
    t.ctx.robot = kDemoRobot;
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    Event ev;
    ev.type = 2;
    ev.source = kDemoGroup;
    ev.actor = kDemoMaster;
    ev.message = entry;
    run_command_block(t.ctx, ev);
    EXPECT_EQ(link.sent.size(), 1u) << gbk_to_utf8(entry);
    EXPECT_TRUE(t.host.of("Api_SendMsg").empty()) << gbk_to_utf8(entry);
  }
}

}  // namespace
}  // namespace hs::host
