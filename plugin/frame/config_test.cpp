#include "frame/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/codepage.h"
#include "fakes.h"

namespace hs {
namespace {

using test::Call;

TEST(Config, DataPathIsRunDirectoryAndUtf8RelativePath) {
  test::TestContext t;
  const std::string run = t.dir.path().string();
  EXPECT_EQ(data_path(t.ctx, kConfigIni).string(),
            run + reinterpret_cast<const char*>(u8"/幻枢/config.ini"));
  EXPECT_EQ(data_path(t.ctx, "\\幻枢").string(), run + reinterpret_cast<const char*>(u8"/幻枢"));
  // "乗" (81 5C) ends in the byte of a backslash but stays one character.
  EXPECT_EQ(data_path(t.ctx, "/\x81\x5C").string(), run + "/" + gbk_to_utf8("\x81\x5C"));
}

TEST(Config, SettingsRoundTripThroughConfigIni) {
  test::TestContext t;
  set_setting(t.ctx, "基本配置", "卡片尾巴", "第一行\r\n第二行");
  EXPECT_EQ(setting(t.ctx, "基本配置", "卡片尾巴"), "第一行\\n第二行");
  EXPECT_EQ(setting(t.ctx, "杂项", "删除缓存文件", "1"), "1");
  set_setting(t.ctx, "杂项", "删除缓存文件", "");
  EXPECT_EQ(setting(t.ctx, "杂项", "删除缓存文件", "1"), "");
  EXPECT_TRUE(std::filesystem::exists(t.dir.data() / "config.ini"));
  write_ini(t.ctx, kGrantsIni, "123", "开关", "开");
  EXPECT_EQ(read_ini(t.ctx, kGrantsIni, "123", "开关"), "开");
  EXPECT_TRUE(std::filesystem::exists(data_path(t.ctx, kGrantsIni)));
}

TEST(Config, MasterListIsSplitAtBars) {
  test::TestContext t;
  EXPECT_FALSE(is_master(t.ctx, "111"));  // no config.ini: nobody
  t.set(kConfigIni, "基本配置", "主人QQ", "111|222");
  struct Case {
    Gbk account;
    bool master;
  };
  const Case kCases[] = {{"111", true},   {"222", true},      {"11", false}, {"22", false},
                         {"1112", false}, {"111|222", false}, {"", false}};
  for (const auto& c : kCases) EXPECT_EQ(is_master(t.ctx, c.account), c.master) << c.account;
  t.set(kConfigIni, "基本配置", "主人QQ", "|333||");
  EXPECT_TRUE(is_master(t.ctx, "333"));
  EXPECT_FALSE(is_master(t.ctx, ""));
}

TEST(Config, ServiceSettingsFallBackToInstalledValues) {
  test::TestContext t;
  struct Case {
    Gbk key, value;
  };
  const Case kCases[] = {
      {"服务器", "127.0.0.1"},  {"端口", "9999"},
      {"语音应用", "d41b6e0c"}, {"天气密码", "Hx7pQaM2rKd9VfTz"},
      {"更新程序校验", ""},     {"特权账号", ""},
      {"no such key", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(service_setting(t.ctx, c.key), c.value) << c.key;
  EXPECT_EQ(service_setting(t.ctx, "密钥").size(), 16u);
  t.set(kConfigIni, "服务", "服务器", "10.0.0.2");
  t.set(kConfigIni, "服务", "端口", "");
  EXPECT_EQ(service_setting(t.ctx, "服务器"), "10.0.0.2");
  EXPECT_EQ(service_setting(t.ctx, "端口"), "9999");
}

TEST(Config, WebBaseAddressesHaveSchemeAndHostOnly) {
  const Gbk kBases[] = {"头像",       "百度搜图",     "搜狗搜图", "国搜搜图",   "360搜图",
                        "QQ音乐搜索", "QQ音乐MV搜索", "QQ音乐流", "QQ音乐图片", "QQ音乐页面",
                        "网易云搜索", "天气",         "笑话",     "印章",       "举牌"};
  for (const auto& key : kBases) {
    Gbk v = service_default(key);
    bool scheme = v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0;
    EXPECT_TRUE(scheme) << key;
    EXPECT_EQ(v.find('/', v.find("//") + 2), Gbk::npos) << key;
  }
  EXPECT_EQ(service_default("QQ音乐令牌").size(), 4u);
  EXPECT_EQ(service_default("笑话键").size(), 4u);
  EXPECT_EQ(service_default("笑话应用").size(), 1u);
  EXPECT_EQ(service_default("更新页").substr(service_default("更新页").size() - 12),
            "/update.html");
  EXPECT_EQ(service_default("更新程序").substr(service_default("更新程序").size() - 20),
            "/download/UpLoad.exe");
}

TEST(Config, TimeTextHasNoLeadingZeros) {
  EXPECT_EQ(time_text({2018, 3, 5, 9, 5, 7}), "9:5:7");
  EXPECT_EQ(time_text({2018, 3, 5, 23, 0, 59}), "23:0:59");
}

TEST(Config, LogRowGoesToTheViewWithTheClockTime) {
  test::TestContext t;
  t.clock.t = {2018, 3, 5, 9, 5, 7};
  log_row(t.ctx, "提示", "本机", "连接服务器成功！请愉快的使用");
  EXPECT_EQ(
      t.view.calls,
      (std::vector<Call>{{"log", {"9:5:7", "提示", "本机", "连接服务器成功！请愉快的使用"}}}));
}

TEST(Config, EnsureDataDirCreatesTheFolder) {
  test::TestContext t;
  std::filesystem::remove_all(t.dir.data());
  ensure_data_dir(t.ctx);
  EXPECT_TRUE(std::filesystem::is_directory(t.dir.data()));
  ensure_data_dir(t.ctx);
  EXPECT_TRUE(std::filesystem::is_directory(t.dir.data()));
  // One level only: below a run directory that does not exist nothing is made.
  t.ctx.run_dir = t.dir.path() / "gone";
  ensure_data_dir(t.ctx);
  EXPECT_FALSE(std::filesystem::exists(t.ctx.run_dir));
}

}  // namespace
}  // namespace hs
