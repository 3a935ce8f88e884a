#include "frame/setting_check.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hs {
namespace {

// A config.ini row added to the catalog with a form the check does not know would let
// any value through: each one must be known.
TEST(SettingCheck, EveryConfigEntryHasAKnownForm) {
  for (const SettingEntry& e : settings_catalog())
    if (std::strcmp(e.file, "config.ini") == 0) {
      EXPECT_TRUE(setting_form_known(e)) << e.section << "/" << e.key << ": " << e.allowed;
    }
}

TEST(SettingCheck, FindsEntriesByNameAndGroupSection) {
  struct Case {
    const char* section;
    const char* key;
    const char* found_key;  // nullptr: no entry
  } const kCases[] = {
      {"基本配置", "主人QQ", "主人QQ"},
      {"基本配置", "主人qq", "主人QQ"},  // ASCII case is not told apart, as the INI store does
      {"服务", "密钥", "密钥"},
      {"20002", "白名单", "白名单"},
      {"群20002", "白名单", nullptr},  // a whitelist section is a group number
      {"服务", "主人QQ", nullptr},
      {"基本配置", "开关", nullptr},  // a key of 群授权.ini, not of config.ini
  };
  for (const Case& c : kCases) {
    const SettingEntry* e = find_config_setting(c.section, c.key);
    if (!c.found_key) {
      EXPECT_EQ(e, nullptr) << c.section << "/" << c.key;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.section << "/" << c.key;
    EXPECT_STREQ(e->key, c.found_key);
  }
}

TEST(SettingCheck, ValuesAgainstTheirForms) {
  static const char kHexKey[] = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    bool fits;
  } const kCases[] = {
      {"基本配置", "机器人QQ", "10000", true},
      {"基本配置", "机器人QQ", "10000a", false},
      {"基本配置", "机器人QQ", "", true},  // empty: the default
      {"基本配置", "主人QQ", "10001|10002", true},
      {"基本配置", "主人QQ", "10001||10002", false},
      {"基本配置", "主人QQ", "10001|", false},
      {"授权配置", "主人", "10001", true},
      {"授权配置", "主人", "10001|10002", false},  // one account only
      {"基本配置", "回复方式", "文本回复", true},
      {"基本配置", "回复方式", "文本", false},
      {"基本配置", "斗图系统", "收集图片", true},
      {"基本配置", "斗图系统", "收集", false},
      {"授权配置", "通知", "真", true},
      {"授权配置", "通知", "是", false},
      {"服务", "端口", "65535", true},
      {"服务", "端口", "65536", false},
      {"服务", "端口", "0", false},
      {"服务", "端口", "99999999999999999999", false},
      {"服务", "密钥", "ABCDEFGHIJKLMNOP", true},
      {"服务", "密钥", "ABCDEFGHIJKLMNO", false},
      {"服务", "更新公钥", kHexKey, true},
      {"服务", "更新公钥", "abc", false},
      {"服务", "天气", "http://127.0.0.1:8080", true},
      {"服务", "控制台地址", "0.0.0.0", true},
      {"服务", "控制台地址", "::1", true},
      {"服务", "控制台地址", "localhost", false},
      {"服务", "控制台口令", "secret", false},
      {"服务", "TLS", "psk:0123456789abcdef", true},
      {"服务", "TLS", "psk:0123456789abcde", false},
      {"服务", "TLS", "cert:0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef", true},
      {"服务", "TLS", "cert:0123456789abcdef", false},
      {"服务", "TLS", "tls", false},  // written only as its hash, by its own command
      {"服务", "天气", "http://127.0.0.1:8080/", false},
      {"服务", "天气", "127.0.0.1:8080", false},
      {"服务", "自动重连", "1", true},
      {"服务", "自动重连", "no", true},  // anything but 1 is off
      {"20002", "白名单", "10001*10002*", true},
      {"20002", "白名单", "10001*10002", false},
      {"杂项", "语速", "5", true},
      {"杂项", "语速", "-5", false},
  };
  for (const Case& c : kCases) {
    const SettingEntry* e = find_config_setting(c.section, c.key);
    ASSERT_NE(e, nullptr) << c.section << "/" << c.key;
    const auto why = setting_value_refusal(*e, c.value);
    EXPECT_EQ(!why.has_value(), c.fits) << c.section << "/" << c.key << "=" << c.value;
    if (why) {
      EXPECT_NE(why->find(c.key), std::string::npos) << *why;  // names the setting
    }
  }
}

TEST(SettingCheck, RefusalNamesTheAllowedForm) {
  const auto port = setting_value_refusal(*find_config_setting("服务", "端口"), "x");
  EXPECT_EQ(port, Gbk("服务/端口 takes 1 to 65535"));
  const auto mode = setting_value_refusal(*find_config_setting("授权配置", "被邀请进群"), "x");
  EXPECT_EQ(mode, Gbk("授权配置/被邀请进群 takes one of: 同意 拒绝"));
}

}  // namespace
}  // namespace hs
