#include "settings_tool.h"

#include "base/codepage.h"
#include "base/files.h"
#include "base/ini_file.h"
#include "frame/config.h"
#include "frame/setting_check.h"

namespace hs::host {
namespace {

struct Name {
  Gbk section, key;
};

// UTF-8 that converts to GBK and back unchanged; otherwise nullopt.
std::optional<Gbk> gbk_of(const std::string& utf8) {
  Gbk gbk = utf8_to_gbk(utf8);
  if (gbk_to_utf8(gbk) != utf8) return std::nullopt;
  return gbk;
}

ToolAnswer refused(int status, const std::string& why) {
  return {status, "", "Core.exe: " + why + "\n"};
}

}  // namespace

ToolAnswer run_settings_tool(SettingsAction action, const std::string& argument,
                             const std::filesystem::path& run_dir) {
  PosixFiles files;
  IniStore ini(files);
  const std::filesystem::path config = run_dir / u8"幻枢" / "config.ini";

  if (action == SettingsAction::List) {
    ToolAnswer answer;
    for (const Gbk& section : ini.sections(config))
      for (const Gbk& key : ini.keys(config, section))
        answer.out +=
            gbk_to_utf8(section + "/" + key + "=" + ini.read(config, section, key)) + "\n";
    return answer;
  }

  std::string name_text = argument, value_text;
  if (action == SettingsAction::Set) {
    const size_t eq = argument.find('=');
    if (eq == std::string::npos) return refused(2, "--set-setting needs SECTION/KEY=VALUE");
    name_text = argument.substr(0, eq);
    value_text = argument.substr(eq + 1);
  }
  const size_t slash = name_text.find('/');
  const std::optional<Gbk> name = gbk_of(name_text);
  if (slash == std::string::npos || slash == 0 || slash + 1 == name_text.size() || !name)
    return refused(2, "a setting is named SECTION/KEY, not '" + name_text + "'");
  const Gbk section = name->substr(0, name->find('/'));
  const Gbk key = name->substr(name->find('/') + 1);
  const SettingEntry* entry = find_config_setting(section, key);
  if (!entry)
    return refused(
        1, "config.ini has no setting " + name_text + " (Core.exe --list-settings lists them)");
  // The catalog's spelling, except for a section that is a group number.
  const Gbk stored_section = Gbk(entry->section).starts_with("<") ? section : Gbk(entry->section);

  if (action == SettingsAction::Get) {
    if (!ini.has_key(config, stored_section, entry->key)) {
      const Gbk fallback =
          *entry->fallback ? Gbk(entry->fallback) : "default: " + service_default(entry->key);
      return {
          0, "",
          gbk_to_utf8(stored_section + "/" + entry->key + " is not set (" + fallback + ")") + "\n"};
    }
    return {0, gbk_to_utf8(ini.read(config, stored_section, entry->key)) + "\n", ""};
  }

  const std::optional<Gbk> value = gbk_of(value_text);
  if (!value) return refused(1, "the value of " + name_text + " is no text GBK can hold");
  if (const auto why = setting_value_refusal(*entry, *value)) return refused(1, gbk_to_utf8(*why));
  const FileStatus written = ini.write(config, stored_section, entry->key, *value);
  if (!written.ok()) return refused(1, "config.ini was not written: " + written.error().text());
  return {};
}

}  // namespace hs::host
