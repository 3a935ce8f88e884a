#include "frame/setting_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "frame/tls_setting.h"

namespace hs {
namespace {

// Hashed: a value only its own command writes (a password stored as its hash), refused here.
enum class Form {
  Any, Digits, Accounts, StarredAccounts, Account, Port, Key16, Hex64, Address, IpAddress,
  Tls, Hashed, Choice
};

// The allowed texts of the catalog that name a form; the others are lists of words
// ("同意, 拒绝", "收集图片 or empty"), each word one value.
constexpr struct {
  const char* allowed;
  Form form;
} kForms[] = {
    {"any text", Form::Any},
    {"text, line breaks written as \\n; placeholders 【到期时间】 【自动授权天数】", Form::Any},
    {"host name or address", Form::Any},
    {"address", Form::Any},
    {"full link", Form::Any},
    {"1 or anything else", Form::Any},
    {"decimal digits", Form::Digits},
    {"seconds", Form::Digits},
    {"bytes per second", Form::Digits},
    {"account numbers separated by |", Form::Accounts},
    {"account numbers, each followed by *", Form::StarredAccounts},
    {"one account number", Form::Account},
    {"1 to 65535", Form::Port},
    {"16 characters", Form::Key16},
    {"64 hex digits", Form::Hex64},
    {"64 hex digits (an Ed25519 public key)", Form::Hex64},
    {"scheme://host[:port], no trailing /", Form::Address},
    {"an IP address of this machine", Form::IpAddress},
    {"cert:SHA-256 of the service's certificate (64 hexadecimal digits) or psk:KEY (16 "
     "characters or more)",
     Form::Tls},
    {"any text: the console or Core.exe --set-console-password stores its salted hash",
     Form::Hashed},
};

bool digits(GbkView v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hex64(GbkView v) {
  return v.size() == 64 &&
         std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

bool accounts(GbkView v) {
  size_t start = 0;
  while (true) {
    const size_t bar = v.find('|', start);
    if (!digits(v.substr(start, bar == GbkView::npos ? GbkView::npos : bar - start))) return false;
    if (bar == GbkView::npos) return true;
    start = bar + 1;
  }
}

bool address(GbkView v) {
  const size_t sep = v.find("://");
  if (sep == GbkView::npos || sep == 0 || sep + 3 >= v.size() || v.back() == '/') return false;
  if (!std::isalpha((unsigned char)v[0])) return false;
  for (char c : v.substr(0, sep))
    if (!std::isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.') return false;
  for (char c : v.substr(sep + 3))
    if (c == '/' || c == ' ' || c == '?' || c == '#') return false;
  return true;
}

// The words of a list form: "a, b, c (note)" or "a or empty" ("empty" is "").
std::vector<Gbk> choice_words(GbkView allowed) {
  const size_t note = allowed.find(" (");
  if (note != GbkView::npos) allowed = allowed.substr(0, note);
  std::vector<Gbk> words;
  for (Gbk part : split(Gbk(allowed), ", "))
    for (Gbk word : split(part, " or ")) words.push_back(word == "empty" ? Gbk() : word);
  return words;
}

std::optional<Form> form_of(const SettingEntry& entry) {
  for (const auto& f : kForms)
    if (std::strcmp(f.allowed, entry.allowed) == 0) return f.form;
  const std::vector<Gbk> words = choice_words(entry.allowed);
  if (words.size() >= 2 && std::none_of(words.begin(), words.end(),
                                        [](const Gbk& w) { return w.find(' ') != Gbk::npos; }))
    return Form::Choice;
  return std::nullopt;
}

bool fits(Form form, const SettingEntry& entry, GbkView v) {
  switch (form) {
    case Form::Any:
      return true;
    case Form::Digits:
    case Form::Account:
      return digits(v);
    case Form::Accounts:
      return accounts(v);
    case Form::StarredAccounts: {
      if (v.back() != '*') return false;
      const Gbk inner = replace_all(v.substr(0, v.size() - 1), "*", "|");
      return accounts(inner);
    }
    case Form::Port:
      return digits(v) && v.size() <= 5 && text_to_int(v) >= 1 && text_to_int(v) <= 65535;
    case Form::Key16:
      return v.size() == 16;
    case Form::Hex64:
      return hex64(v);
    case Form::Address:
      return address(v);
    case Form::IpAddress: {
      unsigned char bytes[sizeof(in6_addr)];
      const std::string text(v);
      return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
             ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
    }
    case Form::Tls:
      return tls_setting(v).has_value();
    case Form::Hashed:
      return false;
    case Form::Choice: {
      const std::vector<Gbk> words = choice_words(entry.allowed);
      return std::find(words.begin(), words.end(), v) != words.end();
    }
  }
  return false;
}

bool same_name(GbkView a, GbkView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
         });
}

}  // namespace

const SettingEntry* find_config_setting(GbkView section, GbkView key) {
  for (const SettingEntry& e : settings_catalog()) {
    if (std::strcmp(e.file, "config.ini") != 0 || !same_name(e.key, key)) continue;
    const bool group_section = std::strcmp(e.section, "<群号>") == 0;
    if (group_section ? digits(section) : same_name(e.section, section)) return &e;
  }
  return nullptr;
}

bool setting_form_known(const SettingEntry& entry) { return form_of(entry).has_value(); }

std::optional<Gbk> setting_value_refusal(const SettingEntry& entry, GbkView value) {
  if (value.empty()) return std::nullopt;
  const std::optional<Form> form = form_of(entry);
  if (form && fits(*form, entry, value)) return std::nullopt;
  Gbk allowed = entry.allowed;
  if (form == Form::Choice) {
    allowed = "one of:";
    for (const Gbk& word : choice_words(entry.allowed))
      allowed += " " + (word.empty() ? Gbk("(empty)") : word);
  }
  return Gbk(entry.section) + "/" + entry.key + " takes " + allowed;
}

}  // namespace hs
