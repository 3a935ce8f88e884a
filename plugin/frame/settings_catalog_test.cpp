#include "frame/settings_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "base/codepage.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

struct Read {
  std::string file, section, key;  // UTF-8; section "" = any (a group, a keyword ...)
  std::string where;
};

// Every read of a data file that the plug-in's and the host's sources spell out with
// literal names, found by the forms the code uses for them.
std::vector<Read> reads_in_sources() {
  const std::map<std::string, std::string> kFiles = {{"kConfigIni", "config.ini"},
                                                     {"kGrantsIni", "群授权.ini"},
                                                     {"kCountsIni", "次数记录.ini"},
                                                     {"kMenuIni", "菜单.ini"},
                                                     {"kMemeIni", "斗图库.ini"}};
  struct Form {
    std::regex re;
    const char* file;               // nullptr: group 1 names the file constant
    const char* section;            // nullptr: group 1 (or 2 after a file) is the section; "" = any
    const char* only_in = nullptr;  // the one source file the form applies to
  };
  const Form kForms[] = {
      {std::regex(R"re((?:set_)?setting\(\s*ctx_?\s*,\s*"([^"]+)"\s*,\s*"([^"]+)")re"),
       "config.ini", nullptr},
      {std::regex(R"re(service_setting\(\s*ctx_?\s*,\s*"([^"]+)")re"), "config.ini", "服务"},
      {std::regex(R"re((?:positive|bound)_setting\(\s*ctx_?\s*,\s*"([^"]+)")re"), "config.ini",
       "服务"},
      {std::regex(R"re((?:read|write)_ini\(\s*ctx_?\s*,\s*(k\w+Ini)\s*,\s*[^,"]+,\s*"([^"]+)")re"),
       nullptr, ""},
      {std::regex(R"re(SettingField k\w+\{u"[^"]+",\s*"([^"]+)",\s*"([^"]+)")re"), "config.ini",
       nullptr},
      {std::regex(R"re(Default k\w+\{"([^"]+)")re"), "config.ini", "杂项"},
      {std::regex(R"re(ini\.read\(\s*\w+\s*,\s*"([^"]+)"\s*,\s*"([^"]+)")re"), "config.ini",
       nullptr},
      {std::regex(R"re(k\w+Key\s*=\s*"([^"]+)")re"), "", ""},  // keys named once as constants
      {std::regex(R"re(->read\(\s*\w+\s*,\s*\w+\s*,\s*"([^"]+)")re"), "", ""},
      {std::regex(R"re(\{"([^"]+)",\s*"[^"]*"\},)re"), "config.ini", "服务",
       "config.cpp"},  // the 服务 defaults
  };
  std::vector<Read> reads;
  for (const char* top : {"plugin", "host"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(HS_SOURCE_DIR) / top)) {
      const std::string name = entry.path().filename().string();
      const auto ext = entry.path().extension();
      if ((ext != ".cpp" && ext != ".h") || name.ends_with("_test.cpp") ||
          name.starts_with("settings_catalog"))
        continue;
      std::ifstream in(entry.path());
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      for (const Form& form : kForms) {
        if (form.only_in && name != form.only_in) continue;
        for (std::sregex_iterator m(text.begin(), text.end(), form.re), end; m != end; ++m) {
          Read r;
          r.where = name;
          if (!form.file) {
            auto f = kFiles.find((*m)[1]);
            if (f == kFiles.end()) continue;
            r.file = gbk_to_utf8(f->second);
            r.key = (*m)[2];
          } else if (!form.section) {
            r.file = gbk_to_utf8(form.file);
            r.section = (*m)[1];
            r.key = (*m)[2];
          } else {
            r.file = gbk_to_utf8(form.file);
            r.section = gbk_to_utf8(form.section);
            r.key = (*m)[1];
          }
          reads.push_back(r);
        }
      }
    }
  }
  return reads;
}

TEST(SettingsCatalog, EveryReadInTheSourcesIsListedAndEveryListedKeyIsRead) {
  std::set<std::tuple<std::string, std::string, std::string>> listed;
  std::set<std::string> listed_keys;
  for (const SettingEntry& e : settings_catalog()) {
    listed.insert({gbk_to_utf8(e.file), gbk_to_utf8(e.section), gbk_to_utf8(e.key)});
    listed_keys.insert(gbk_to_utf8(e.key));
  }
  const auto reads = reads_in_sources();
  ASSERT_GT(reads.size(), 60u);  // the forms still find the reads
  std::set<std::string> read_keys;
  for (const Read& r : reads) {
    read_keys.insert(r.key);
    bool found = false;
    for (const auto& [file, section, key] : listed)
      found = found || ((r.file.empty() || file == r.file) && key == r.key &&
                        (r.section.empty() || section == r.section));
    EXPECT_TRUE(found) << r.where << ": " << r.file << " [" << r.section << "] " << r.key
                       << " is not in the catalog";
  }
  for (const std::string& key : listed_keys)
    EXPECT_TRUE(read_keys.count(key)) << key << " is listed but no source reads it";
}

TEST(SettingsCatalog, MarkdownNamesEachSettingWithItsDefault) {
  const std::string md = settings_markdown();
  EXPECT_NE(md.find(gbk_to_utf8("| 服务 | 端口 | `9999` |")), std::string::npos);
  EXPECT_NE(md.find(gbk_to_utf8("| 服务 | 自动重连 | off")), std::string::npos);
  EXPECT_NE(md.find(gbk_to_utf8(
                "| 基本配置 | 主人QQ | nobody is a master | account numbers separated by \\| |")),
            std::string::npos);
  EXPECT_NE(md.find("GBK"), std::string::npos);
  EXPECT_NE(md.find("CR LF"), std::string::npos);
}

}  // namespace
}  // namespace hs
