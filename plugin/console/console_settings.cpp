#include "console/console_settings.h"

#include <algorithm>
#include <cstring>

#include <QHostAddress>
#include <QString>

#include "base/codepage.h"
#include "console/console_password.h"
#include "frame/config.h"
#include "frame/settings_catalog.h"

namespace hs {
namespace {

// The forms that are not plain text; a key not named here is a text field.
struct FormRow {
  const char* section;
  const char* key;
  FieldForm form;
  std::vector<const char*> choices;
};

const std::vector<FormRow>& form_rows() {
  static const std::vector<FormRow> kRows = {
      {"基本配置", "机器人QQ", FieldForm::Number, {}},
      {"基本配置", "回复方式", FieldForm::Choice, {"文本回复", "卡片回复", "语音回复"}},
      {"基本配置", "斗图系统", FieldForm::Choice, {"", "收集图片"}},
      {"基本配置", "搜图", FieldForm::Choice, {"搜狗", "百度", "国搜", "360"}},
      {"基本配置", "点歌", FieldForm::Choice, {"网易云", "QQ"}},
      {"授权配置", "主人", FieldForm::Number, {}},
      {"授权配置", "被邀请进群", FieldForm::Choice, {"同意", "拒绝"}},
      {"授权配置", "自动授权天数", FieldForm::Number, {}},
      {"授权配置", "免费授权次数", FieldForm::Number, {}},
      {"授权配置", "通知", FieldForm::Choice, {"真", "假"}},
      {"授权配置", "机器人进群提示", FieldForm::Multi, {}},
      {"授权配置", "授权到期前", FieldForm::Number, {}},
      {"授权配置", "授权到期将", FieldForm::Choice, {"自动退群", "不处理群消息"}},
      {"授权配置", "授权欲到期提示", FieldForm::Multi, {}},
      {"授权配置", "授权到期提示", FieldForm::Multi, {}},
      {"杂项", "语速", FieldForm::Number, {}},
      {"杂项", "音量", FieldForm::Number, {}},
      {"杂项", "删除缓存文件", FieldForm::Flag, {}},
      {"杂项", "test", FieldForm::Flag, {}},
      {"杂项", "自启", FieldForm::Flag, {}},
      {"服务", "端口", FieldForm::Port, {}},
      {"服务", "控制台端口", FieldForm::Port, {}},
      {"服务", "控制台地址", FieldForm::Address, {}},
      {"服务", "密钥", FieldForm::Secret, {}},
      {"服务", "OneBot令牌", FieldForm::Secret, {}},
      {"服务", "天气密码", FieldForm::Secret, {}},
      {"服务", "控制台口令", FieldForm::Secret, {}},
      {"服务", "自动重连", FieldForm::Flag, {}},
      {"服务", "网页连接超时", FieldForm::Number, {}},
      {"服务", "网页超时", FieldForm::Number, {}},
      {"服务", "网页最低速率", FieldForm::Number, {}},
      {"服务", "下载最低速率", FieldForm::Number, {}},
      {"服务", "下载最低速率时长", FieldForm::Number, {}},
      {"服务", "下载总时限", FieldForm::Number, {}},
      {"服务", "QQ音乐令牌", FieldForm::Number, {}},
  };
  return kRows;
}

constexpr const char* kFormNames[] = {"text",   "multi", "number", "port",
                                      "choice", "flag",  "secret", "address"};
constexpr size_t kValueBytes = 8192;

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string u8(GbkView gbk) { return gbk_to_utf8(gbk); }

}  // namespace

const std::vector<ConsoleField>& console_fields() {
  static const std::vector<ConsoleField> kFields = [] {
    std::vector<ConsoleField> out;
    for (const SettingEntry& e : settings_catalog()) {
      if (std::strcmp(e.file, "config.ini") != 0 || e.section[0] == '<') continue;
      ConsoleField f{e.section, e.key, FieldForm::Text, {}, e.fallback, e.allowed, e.meaning};
      for (const FormRow& row : form_rows())
        if (std::strcmp(row.section, e.section) == 0 && std::strcmp(row.key, e.key) == 0) {
          f.form = row.form;
          f.choices = row.choices;
        }
      out.push_back(std::move(f));
    }
    return out;
  }();
  return kFields;
}

const ConsoleField* find_console_field(GbkView section, GbkView key) {
  for (const ConsoleField& f : console_fields())
    if (section == f.section && key == f.key) return &f;
  return nullptr;
}

nlohmann::json settings_json(Context& ctx) {
  nlohmann::json out = nlohmann::json::array();
  for (const ConsoleField& f : console_fields()) {
    Gbk value = setting(ctx, f.section, f.key);
    Gbk fallback = *f.fallback ? Gbk(f.fallback) : service_default(f.key);
    nlohmann::json row = {{"section", u8(f.section)},
                          {"key", u8(f.key)},
                          {"form", kFormNames[static_cast<int>(f.form)]},
                          {"default", u8(fallback)},
                          {"allowed", u8(f.allowed)},
                          {"help", u8(f.meaning)}};
    if (f.form == FieldForm::Secret) {
      row["set"] = !value.empty();  // never the value itself
    } else if (f.form == FieldForm::Multi) {
      row["value"] = stored_to_lines(value);
    } else {
      row["value"] = u8(value);
    }
    if (f.form == FieldForm::Choice) {
      nlohmann::json choices = nlohmann::json::array();
      for (const char* c : f.choices) choices.push_back(u8(c));
      row["choices"] = choices;
    }
    out.push_back(std::move(row));
  }
  return out;
}

CheckedValue check_setting(const ConsoleField& field, const std::string& utf8) {
  if (utf8.size() > kValueBytes)
    return {std::nullopt, "value longer than " + std::to_string(kValueBytes) + " bytes"};
  std::string text = utf8;
  if (field.form == FieldForm::Multi) {
    text = lines_to_stored(utf8);  // typed line breaks become the host line break "\\n"
  } else if (text.find_first_of("\r\n") != std::string::npos) {
    return {std::nullopt, "a line break is not allowed in this setting"};
  }
  if (text.find('\0') != std::string::npos) return {std::nullopt, "a NUL byte is not allowed"};
  Gbk gbk = utf8_to_gbk(text);
  if (gbk_to_utf8(gbk) != text) return {std::nullopt, "the text has characters GBK cannot hold"};
  switch (field.form) {
    case FieldForm::Number:
      if (!digits(gbk) || gbk.size() > 18) return {std::nullopt, "expected decimal digits"};
      break;
    case FieldForm::Port:
      if (!gbk.empty() &&
          (!digits(gbk) || gbk.size() > 5 || std::stoi(gbk) < 1 || std::stoi(gbk) > 65535))
        return {std::nullopt, "expected a port from 1 to 65535"};
      break;
    case FieldForm::Choice:
      if (std::none_of(field.choices.begin(), field.choices.end(),
                       [&](const char* c) { return gbk == c; }))
        return {std::nullopt, "not one of the values offered"};
      break;
    case FieldForm::Flag:
      if (gbk != "1" && !gbk.empty()) return {std::nullopt, "expected 1 or empty"};
      break;
    case FieldForm::Address:
      if (!gbk.empty() && QHostAddress(QString::fromStdString(gbk)).isNull())
        return {std::nullopt, "expected an IP address"};
      break;
    case FieldForm::Text:
    case FieldForm::Multi:
    case FieldForm::Secret:
      break;
  }
  return {std::move(gbk), {}};
}

std::string stored_to_lines(GbkView stored) {
  std::string text = u8(stored);
  for (size_t p = 0; (p = text.find("\\n", p)) != std::string::npos; ++p) text.replace(p, 2, "\n");
  return text;
}

std::string lines_to_stored(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += (utf8[i] == '\r' || utf8[i] == '\n') ? std::string("\\n") : std::string(1, utf8[i]);
  }
  return out;
}

}  // namespace hs
