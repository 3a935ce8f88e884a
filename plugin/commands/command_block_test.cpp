#include "commands/command_block.h"

#include <gtest/gtest.h>

#include "base/codepage.h"
#include "commands/command_docs.h"
#include "connection/link.h"
#include "fakes.h"
#include "frame/config.h"

namespace hs {
namespace {

using test::Call;

std::vector<Gbk> g_ran;  // keywords of the rows whose handlers ran, in order

Flow record(Context&, const Event&, const CommandRow& row) {
  g_ran.push_back(row.keyword);
  return Flow::Continue;
}
Flow record_and_end(Context& ctx, const Event& ev, const CommandRow& row) {
  record(ctx, ev, row);
  return Flow::EndBlock;
}

constexpr CommandRow kFirst[] = {
    {Match::Exact, "甲", "", Types::Any, false, "", record},
    {Match::Prefix, "甲", "", Types::GroupOnly, false, "", record},
    {Match::Exact, "乙", "", Types::Any, true, "你不是主人", record},
    {Match::Exact, "乙", "", Types::Any, true, "", record},
};
constexpr CommandRow kSecond[] = {
    {Match::Exact, "丙", "", Types::Any, false, "", record_and_end},
    {Match::Contains, "", "", Types::Any, false, "", record},  // every message
};
std::span<const CommandRow> first() { return kFirst; }
std::span<const CommandRow> second() { return kSecond; }
constexpr Family kFamilies[] = {first, second};

class BlockTest : public ::testing::Test {
 protected:
  BlockTest() {
    g_ran.clear();
    tc.ctx.robot = "10001";
    tc.set(kConfigIni, "基本配置", "主人QQ", "111|222");
    tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  }
  test::TestContext tc;
};

TEST_F(BlockTest, EveryMatchingRowRunsInOrderUntilABlockEnd) {
  struct Case {
    int32_t type;
    const char* actor;
    const char* message;
    Flow flow;
    std::vector<Gbk> ran;
    std::vector<Call> calls;
  };
  const Call refusal{"Api_SendMsg", {"10001", "2", "0", "5000", "333", "你不是主人"}};
  const std::vector<Case> kCases = {
      {2, "333", "甲", Flow::Continue, {"甲", "甲", ""}, {}},
      {1, "333", "甲", Flow::Continue, {"甲", ""}, {}},  // private: group-only row skipped
      {2, "333", "甲乙", Flow::Continue, {"甲", ""}, {}},
      {2, "333", "乙", Flow::Continue, {""}, {refusal}},  // refused once, the silent row says
                                                          // nothing
      {2, "222", "乙", Flow::Continue, {"乙", "乙", ""}, {}},
      {1, "111", "乙", Flow::Continue, {"乙", "乙", ""}, {}},
      {2, "333", "丙", Flow::EndBlock, {"丙"}, {}},  // later rows do not run
  };
  for (const Case& c : kCases) {
    g_ran.clear();
    tc.host.calls.clear();
    Event ev;
    ev.type = c.type;
    ev.source = "5000";
    ev.actor = c.actor;
    ev.message = c.message;
    EXPECT_EQ(run_families(tc.ctx, ev, kFamilies), c.flow) << c.message;
    EXPECT_EQ(g_ran, c.ran) << c.actor << " " << c.message;
    EXPECT_EQ(tc.host.calls, c.calls) << c.actor << " " << c.message;
  }
}

class RecordingLink : public Link {
 public:
  std::vector<Gbk> sent;  // command, group, member, argument
  void send_command(const Gbk& command, const Gbk& group, const Gbk& member,
                    const Gbk& argument) override {
    sent.insert(sent.end(), {command, group, member, argument});
  }
};

// What one message does in a fresh deployment, run by `run`.
struct Outcome {
  Flow flow;
  std::vector<Call> calls;
  std::vector<Gbk> sent;
  bool operator==(const Outcome&) const = default;
};
template <class Run>
Outcome outcome_of(const Gbk& message, const char* actor, Run run) {
  test::TestContext t;
  RecordingLink link;
  t.ctx.link = &link;
  t.ctx.robot = "10000";
  t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  t.set(kConfigIni, "基本配置", "主人QQ", "10001");
  t.set(kMenuIni, "帮助", "返回", "签到 查询");
  Event ev;
  ev.type = 2;
  ev.source = "20002";
  ev.actor = actor;
  ev.message = message;
  const Flow flow = run(t.ctx, ev);
  return {flow, t.host.calls, link.sent};
}

// The indexed block does what walking every row does: every keyword and example of the
// block, as typed by a master and by a member, and messages no row starts.
TEST(BlockIndexTest, RunsWhatTheWalkOverEveryRowRuns) {
  std::vector<Gbk> messages = {"", "帮助", "今天天气不错", "x说你好", "收集图片}.jpg", "\x80"};
  for (Family family : command_block()) {
    for (const CommandRow& row : family()) {
      if (row.keyword && *row.keyword) messages.push_back(row.keyword);
      if (const ArgumentDoc* doc = argument_doc(row)) messages.push_back(doc->example);
    }
  }
  for (const Gbk& message : messages) {
    for (const char* actor : {"10001", "333"}) {
      const Outcome walked = outcome_of(message, actor, [](Context& ctx, const Event& ev) {
        return run_families(ctx, ev, command_block());
      });
      const Outcome indexed = outcome_of(message, actor, run_command_block);
      EXPECT_EQ(indexed, walked) << gbk_to_utf8(message) << " from " << actor;
    }
  }
}

}  // namespace
}  // namespace hs
