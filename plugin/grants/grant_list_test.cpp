#include "grants/grant_list.h"

#include <gtest/gtest.h>

#include "base/codepage.h"
#include "fakes.h"
#include "frame/config.h"
#include "grants/grant_store.h"

namespace hs {
namespace {

using test::Call;

class GrantListTest : public ::testing::Test {
 protected:
  GrantListTest() {
    tc.ctx.robot = "10001";
    tc.set(kGrantsIni, "300", "授权到期", "2018年4月1日");
    tc.set(kGrantsIni, "300", "开关", "关");
    tc.set(kGrantsIni, "100", "斗图系统", "开始斗图");  // no grant: not listed
    tc.set(kGrantsIni, "200", "授权到期", "2019年1月2日3时");
    tc.set(kCountsIni, "200", "记录", "1");
  }
  test::TestContext tc;
};

TEST_F(GrantListTest, RefreshListsGrantedGroupsInFileOrder) {
  refresh_grant_list(tc.ctx);
  EXPECT_EQ(tc.view.calls,
            (std::vector<Call>{{"grant_list", {"300|关|2018年4月1日", "200|开|2019年1月2日3时"}}}));
}

TEST_F(GrantListTest, RefreshWithoutWindowDrawsNothing) {
  tc.view.exists = false;
  refresh_grant_list(tc.ctx);
  EXPECT_TRUE(tc.view.calls.empty());
}

TEST_F(GrantListTest, SwitchActionsWriteAndRefresh) {
  grant_list_switch_on(tc.ctx, "300");
  grant_list_switch_off(tc.ctx, "200");
  EXPECT_EQ(tc.view.calls,
            (std::vector<Call>{{"grant_list", {"300|开|2018年4月1日", "200|开|2019年1月2日3时"}},
                               {"grant_list", {"300|开|2018年4月1日", "200|关|2019年1月2日3时"}}}));
  EXPECT_TRUE(tc.host.calls.empty());
}

TEST_F(GrantListTest, ASwitchThatCannotBeSavedSaysSoAndListsTheFileAsItIs) {
  const auto file = data_path(tc.ctx, kGrantsIni);
  tc.files.fail(file, test::FakeFiles::Step::kRename, EROFS);
  grant_list_switch_on(tc.ctx, "300");
  EXPECT_EQ(tc.view.calls,
            (std::vector<Call>{
                {"log",
                 {"14:7:9", "提示", "本机",
                  "保存失败 rename " + utf8_to_gbk(file.string()) + ": Read-only file system"}},
                {"info_box", {kSaveFailed}},
                {"grant_list", {"300|关|2018年4月1日", "200|开|2019年1月2日3时"}}}));
}

TEST_F(GrantListTest, QuitLeavesRemovesTheRecordAndKeepsTheCount) {
  grant_list_quit_group(tc.ctx, "200");
  EXPECT_EQ(tc.host.calls, (std::vector<Call>{{"Api_QuitGroup", {"10001", "200"}}}));
  EXPECT_EQ(tc.view.calls, (std::vector<Call>{{"info_box", {"已退出该群"}},
                                              {"grant_list", {"300|关|2018年4月1日"}}}));
  EXPECT_EQ(tc.ini.sections(data_path(tc.ctx, kGrantsIni)), (std::vector<Gbk>{"300", "100"}));
  EXPECT_EQ(read_ini(tc.ctx, kCountsIni, "200", "记录"), "1");
}

TEST_F(GrantListTest, NoSelectionOrNoGroupNumberDoesNothing) {
  for (const char* group : {"", "3a", "[x]"}) {
    grant_list_switch_on(tc.ctx, group);
    grant_list_switch_off(tc.ctx, group);
    grant_list_quit_group(tc.ctx, group);
  }
  EXPECT_TRUE(tc.host.calls.empty());
  EXPECT_TRUE(tc.view.calls.empty());
  EXPECT_EQ(tc.ini.sections(data_path(tc.ctx, kGrantsIni)),
            (std::vector<Gbk>{"300", "100", "200"}));
}

TEST(GroupSwitch, OnUnlessSwitchedOff) {
  test::TestContext tc;
  tc.set(kGrantsIni, "1", "开关", "关");
  tc.set(kGrantsIni, "2", "开关", "开");
  tc.set(kGrantsIni, "3", "开关", "");
  tc.set(kGrantsIni, "4", "斗图系统", "开始斗图");
  tc.set(kGrantsIni, "5", "开关", "关闭");
  struct Case {
    const char* group;
    bool on;
  };
  const Case kCases[] = {{"1", false}, {"2", true}, {"3", true},   {"4", true}, {"5", true},
                         {"6", true},  {"", false}, {"1 ", false}, {"a", false}};
  for (const Case& c : kCases) EXPECT_EQ(group_switched_on(tc.ctx, c.group), c.on) << c.group;
}

}  // namespace
}  // namespace hs
