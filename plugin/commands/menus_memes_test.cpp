#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_block.h"
#include "commands/memes.h"
#include "commands/menus.h"
#include "fakes.h"
#include "frame/config.h"

namespace hs {
namespace {

using test::Call;

constexpr Family kFamilies[] = {menu_rows, meme_step_rows, meme_command_rows};

struct MenuMemeFixture : ::testing::Test {
  test::TestContext t;
  MenuMemeFixture() {
    t.ctx.robot = "10000";
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    t.set(kConfigIni, "基本配置", "主人QQ", "111");
  }
  Flow send(const Gbk& message, const Gbk& actor = "111", int type = 2, const Gbk& group = "777") {
    Event ev;
    ev.type = type;
    ev.source = group;
    ev.actor = actor;
    ev.message = message;
    return run_families(t.ctx, ev, kFamilies);
  }
  std::vector<Call> texts() const { return t.host.of("Api_SendMsg"); }
  Call text(const Gbk& content, const Gbk& to = "111", const Gbk& group = "777") const {
    return {"Api_SendMsg", {"10000", "2", "0", group, to, content}};
  }
  size_t store_size() { return t.ini.sections(data_path(t.ctx, kMemeIni)).size(); }
};

TEST_F(MenuMemeFixture, MenuKeywordAnswersOnceAndEndsTheBlockForEveryEventType) {
  t.set(kMenuIni, "帮助", "返回", "第一行\\n第二行");
  t.set(kMenuIni, "查看图库", "返回", "菜单优先");
  t.set(kConfigIni, "基本配置", "斗图系统", "收集图片");
  EXPECT_EQ(send("帮助", "5555", 1, "888"), Flow::EndBlock);
  EXPECT_EQ(send("查看图库"), Flow::EndBlock);
  EXPECT_EQ(send("帮助 "), Flow::Continue);
  EXPECT_EQ(texts(), (std::vector<Call>{text("第一行\\n第二行", "5555", "888"), text("菜单优先")}));
}

TEST_F(MenuMemeFixture, MenuKeywordHoldingAnImageIsNotCollected) {
  t.set(kMenuIni, "{A}.jpg", "返回", "图");
  t.set(kConfigIni, "基本配置", "斗图系统", "收集图片");
  EXPECT_EQ(send("{A}.jpg"), Flow::EndBlock);
  EXPECT_EQ(store_size(), 0u);
}

TEST_F(MenuMemeFixture, CollectingTakesOnlyTheFirstImageOfAMessage) {
  send("{A}.jpg");  // collecting is off
  EXPECT_EQ(store_size(), 0u);
  send("收集图片");
  send("看{AAA}.jpg和{BBB}.jpg");
  send("}.jpg");
  auto store = data_path(t.ctx, kMemeIni);
  EXPECT_EQ(t.ini.sections(store), (std::vector<Gbk>{"1", "2"}));
  EXPECT_EQ(t.ini.read(store, "1", "图片"), "{AAA}.jpg");
  EXPECT_EQ(t.ini.read(store, "2", "图片"), "{}.jpg");
  EXPECT_EQ(texts(), (std::vector<Call>{text("尊敬的主人，已开启收集图片")}));
}

TEST_F(MenuMemeFixture, BattleAnswersWithARandomStoredImageAndCollectsNothing) {
  t.set(kMemeIni, "1", "图片", "{ONE}.jpg");
  t.set(kMemeIni, "2", "图片", "{TWO}.jpg");
  t.set(kConfigIni, "基本配置", "斗图系统", "收集图片");
  t.host.piclinks["{TWO}.jpg"] = "http://p/two";
  send("开始斗图");
  t.random.ints = {1};
  send("{NEW}.jpg", "5555");
  EXPECT_EQ(store_size(), 2u);
  EXPECT_EQ(texts(),
            (std::vector<Call>{text("尊敬的主人，已开启斗图"), text("{TWO}.jpg", "5555")}));
  // Another group is not in battle: its images are collected.
  send("{NEW}.jpg", "5555", 2, "888");
  EXPECT_EQ(store_size(), 3u);
}

TEST_F(MenuMemeFixture, BattleWithASectionMissingItsImageSendsNothing) {
  t.set(kMemeIni, "1", "别的", "x");
  send("开始斗图");
  t.host.calls.clear();
  send("{NEW}.jpg");
  EXPECT_TRUE(t.host.calls.empty());
}

TEST_F(MenuMemeFixture, StartingTheBattleRefusesOnlyAnEmptyStoreFile) {
  send("开始斗图");
  EXPECT_EQ(t.ini.read(data_path(t.ctx, kGrantsIni), "777", "斗图系统"), "");
  { std::ofstream(data_path(t.ctx, kMemeIni)) << "\r\n\r\n"; }
  send("开始斗图");
  EXPECT_EQ(t.ini.read(data_path(t.ctx, kGrantsIni), "777", "斗图系统"), "开始斗图");
  t.host.calls.clear();
  send("{X}.jpg");  // battle on, nothing stored: no answer
  EXPECT_EQ(texts().size(), 0u);
  EXPECT_EQ(texts(), std::vector<Call>{});
}

TEST_F(MenuMemeFixture, CommandTextsAndRefusals) {
  t.set(kMemeIni, "1", "图片", "{ONE}.jpg");
  send("收集图片", "9");
  send("关闭收集", "9");
  send("清空图库", "9");
  send("开始斗图", "9");
  send("关闭斗图", "9");
  send("查看图库", "9");
  send("关闭收集");
  send("关闭斗图");
  send("清空图库");
  send("查看图库");
  EXPECT_EQ(texts(), (std::vector<Call>{
                         text("你不是主人！无法开启收集图片", "9"),
                         text("你不是主人！无法关闭收集图片", "9"),
                         text("你不是主人！清空都图库失败", "9"),
                         text("你不是主人！无法开启斗图", "9"),
                         text("你不是主人，无法关闭斗图", "9"),
                         text("当前图库共有1张图片\\n发送【开始斗图】开启斗图\\n发送【清空图库】清"
                              "空图库\\n发送【收集图片】收集图片",
                              "9"),
                         text("尊敬的主人，已关闭收集图片"),
                         text("尊敬的主人，已关闭斗图"),
                         text("尊敬的主人，已清空斗图库"),
                         text("当前图库共有0张图片\\n发送【开始斗图】开启斗图\\n发送【清空图库】清"
                              "空图库\\n发送【收集图片】收集图片"),
                     }));
  EXPECT_EQ(std::filesystem::file_size(data_path(t.ctx, kMemeIni)), 0u);
  EXPECT_EQ(setting(t.ctx, "基本配置", "斗图系统"), "");
}

TEST_F(MenuMemeFixture, MemeCommandsAreForGroupsOnly) {
  send("查看图库", "111", 1);
  send("收集图片", "111", 1);
  EXPECT_TRUE(texts().empty());
}

}  // namespace
}  // namespace hs
