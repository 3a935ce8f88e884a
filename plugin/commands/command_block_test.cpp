#include "commands/command_block.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace hs
