#include "frame/data_encoding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/codepage.h"
#include "base/ini_file.h"
#include "fakes.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The literals below are GBK (the source's narrow literals); u8"" ones are UTF-8.
std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

TEST(DataEncoding, ChecksEachLineInOneEncoding) {
  using K = EncodingCheck::Kind;
  struct Case {
    const char* name;
    std::string bytes;
    K kind;
    std::string gbk = "";
    size_t offset = 0;
  };
  const Case kCases[] = {
      {"GBK stays", "[基本配置]\r\n机器人QQ=10000\r\n", K::AlreadyGbk},
      {"ASCII stays", "[a]\r\nb=c\r\n", K::AlreadyGbk},
      {"UTF-8 converted", u8s(u8"[服务]\r\nOneBot令牌=秘密\r\n"), K::Converted,
       "[服务]\r\nOneBot令牌=秘密\r\n"},
      {"byte-order mark dropped", "\xEF\xBB\xBF[a]\r\nb=c\r\n", K::Converted, "[a]\r\nb=c\r\n"},
      {"mark and UTF-8", "\xEF\xBB\xBF" + u8s(u8"[菜单]\n返回=你好\n"), K::Converted,
       "[菜单]\n返回=你好\n"},
      {"UTF-8 lines appended to GBK",
       "[基本配置]\r\n主人QQ=1\r\n" + u8s(u8"[服务]\r\nOneBot令牌=秘密"), K::Converted,
       "[基本配置]\r\n主人QQ=1\r\n[服务]\r\nOneBot令牌=秘密"},
      {"random bytes", std::string("ab\r\n\xFF\x01\x81", 7), K::BadBytes, "", 4},
      {"a lead byte without its trail at the end", "[a]\r\nb=\x81", K::BadBytes, "", 7},
      {"GBK that reads as two-byte UTF-8 stays", "[小猫]\r\n[谢谢]\r\n路猫小笑写谢位\r\n",
       K::AlreadyGbk},
      {"the same after a byte-order mark is UTF-8", "\xEF\xBB\xBF\xD0\xA1\r\n", K::Converted,
       "С\r\n"},  // D0 A1: U+0421
      {"UTF-8 outside GBK", "[a]\r\n" + u8s(u8"b=😀\r\n"), K::NotInGbk, "", 5},
  };
  for (const auto& c : kCases) {
    const EncodingCheck r = check_encoding(c.bytes);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    if (c.kind == K::Converted) {
      EXPECT_EQ(r.gbk, c.gbk) << c.name;
    }
    if (c.kind == K::BadBytes || c.kind == K::NotInGbk) {
      EXPECT_EQ(r.bad_offset, c.offset) << c.name;
    }
  }
}

// Operators' settings and menus in both encodings (tests/fixtures/encodings): each file is
// converted to its GBK form or kept byte for byte. GBK hanzi whose bytes are also valid
// UTF-8 (小猫, 谢谢, 路, 位 ...) stay GBK.
TEST(DataEncoding, CorpusOfRealFilesIsConvertedOrKept) {
  const fs::path corpus = fs::path(HS_SOURCE_DIR) / "tests/fixtures/encodings";
  struct Case {
    const char* file;
    const char* becomes;  // nullptr: kept as it is
  };
  const Case kCases[] = {
      {"menu-gbk.ini", nullptr},
      {"config-gbk.ini", nullptr},
      {"sections-gbk.ini", nullptr},
      {"menu-utf8.ini", "menu-gbk.ini"},
      {"menu-utf8-bom.ini", "menu-gbk.ini"},
      {"config-utf8.ini", "config-gbk.ini"},
      {"sections-utf8.ini", "sections-gbk.ini"},
      {"config-mixed.ini", "config-mixed-as-gbk.ini"},
  };
  for (const auto& c : kCases) {
    const std::string bytes = read(corpus / c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const EncodingCheck r = check_encoding(bytes);
    if (!c.becomes) {
      EXPECT_EQ(r.kind, EncodingCheck::AlreadyGbk) << c.file;
    } else {
      EXPECT_EQ(r.kind, EncodingCheck::Converted) << c.file;
      EXPECT_EQ(r.gbk, read(corpus / c.becomes)) << c.file;
    }
  }
}

struct DataFiles : ::testing::Test {
  test::TestContext t;
  test::TempRunDir& dir = t.dir;
  fs::path data(const char* name) const { return t.dir.data() / fs::path(gbk_to_utf8(name)); }
  fs::path data(const std::string& name) const { return data(name.c_str()); }
};

TEST_F(DataFiles, ConvertsInPlaceKeepsTheOriginalAndNamesDamagedFiles) {
  const std::string config = u8s(u8"[服务]\r\nOneBot令牌=秘密\r\n");
  const std::string menus = "\xEF\xBB\xBF[菜单]\r\n返回=菜单内容\r\n";
  const std::string grants = "[20002]\r\n开关=开\r\n" + u8s(u8"授权到期=2030年1月1日\r\n");
  const std::string memes = std::string("\x00\xFF\xFE\x80\x81", 5);
  write(data("config.ini"), config);
  ::chmod(data("config.ini").c_str(), 0644);
  write(data("菜单.ini"), menus);
  write(data("群授权.ini"), grants);
  write(data("斗图库.ini"), memes);
  write(data("次数记录.ini"), "");  // 0 bytes: nothing to tell

  const std::vector<Gbk> rows = normalize_data_files(t.files, t.dir.path());
  EXPECT_EQ(
      rows,
      (std::vector<Gbk>{
          "config.ini 已由UTF-8转换为GBK，原文件保存为 config.ini.utf8.bak",
          "群授权.ini 混有两种编码：1 行由UTF-8转换为GBK，原文件保存为 群授权.ini.utf8.bak",
          "菜单.ini 去掉了UTF-8字节序标记，原文件保存为 菜单.ini.utf8.bak",
          "斗图库.ini 既不是GBK也不是UTF-8编码：第一个错误字节在偏移 1 处；文件未改动，请检查",
      }));
  // The converted files read as the settings they hold; the originals stay beside them.
  IniStore& ini = t.ini;
  EXPECT_EQ(ini.read(data("config.ini"), "服务", "OneBot令牌"), "秘密");
  EXPECT_EQ(ini.read(data("菜单.ini"), "菜单", "返回"), "菜单内容");
  EXPECT_EQ(ini.read(data("群授权.ini"), "20002", "授权到期"), "2030年1月1日");
  EXPECT_EQ(read(data("config.ini.utf8.bak")), config);
  // The token's file and its backup are never more open than 0600; the menu keeps its mode.
  EXPECT_EQ(mode_of(data("config.ini")), 0600u);
  EXPECT_EQ(mode_of(data("config.ini.utf8.bak")), 0600u);
  EXPECT_EQ(mode_of(data("菜单.ini.utf8.bak")), mode_of(data("菜单.ini")));
  EXPECT_EQ(read(data("菜单.ini.utf8.bak")), menus);
  EXPECT_EQ(read(data("群授权.ini.utf8.bak")), grants);
  EXPECT_EQ(read(data("斗图库.ini")), memes);
  EXPECT_FALSE(fs::exists(data("斗图库.ini.utf8.bak")));

  // A second start has nothing to do; a file saved in UTF-8 again keeps the first backup.
  EXPECT_EQ(
      normalize_data_files(t.files, t.dir.path()),
      (std::vector<Gbk>{
          "斗图库.ini 既不是GBK也不是UTF-8编码：第一个错误字节在偏移 1 处；文件未改动，请检查"}));
  write(data("config.ini"), config);
  write(data("斗图库.ini"), "[a]\r\n");
  EXPECT_EQ(
      normalize_data_files(t.files, t.dir.path()),
      (std::vector<Gbk>{"config.ini 已由UTF-8转换为GBK，原文件保存为 config.ini.utf8.bak.1"}));
  EXPECT_EQ(read(data("config.ini.utf8.bak")), config);
}

TEST_F(DataFiles, NoRoomForTheBackupLeavesTheFileAndSaysSo) {
  const std::string config = u8s(u8"[服务]\r\n服务器=本机\r\n");
  write(data("config.ini"), config);
  write(data("config.ini.utf8.bak"), "earlier");
  for (int i = 1; i < 100; ++i) write(data("config.ini.utf8.bak." + std::to_string(i)), "earlier");
  EXPECT_EQ(normalize_data_files(t.files, t.dir.path()),
            (std::vector<Gbk>{
                "config.ini 需要由UTF-8转换为GBK，但无法写入备份（目录只读？）；文件未改动"}));
  EXPECT_EQ(read(data("config.ini")), config);
  EXPECT_EQ(read(data("config.ini.utf8.bak")), "earlier");
}

TEST_F(DataFiles, UnreadableFileIsNamedAndNeverRewritten) {
  const std::string config = u8s(u8"[服务]\r\n服务器=本机\r\n");
  write(data("config.ini"), config);
  write(data("菜单.ini"), config);
  t.files.fail_read(data("config.ini"), EIO);
  t.files.cut_read(data("菜单.ini"), 4);
  const std::vector<Gbk> rows = normalize_data_files(t.files, t.dir.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "config.ini 无法读取（read " + utf8_to_gbk(data("config.ini").string()) +
                         ": Input/output error）；编码未检查，文件未改动");
  EXPECT_TRUE(rows[1].starts_with("菜单.ini 无法读取（read ")) << rows[1];
  EXPECT_EQ(t.files.count("replace"), 0);
  EXPECT_EQ(read(data("config.ini")), config);
  EXPECT_EQ(read(data("菜单.ini")), config);
}

TEST_F(DataFiles, ReadOnlyFolderLeavesTheFileAndSaysSo) {
  const std::string config = u8s(u8"[服务]\r\n服务器=本机\r\n");
  write(data("config.ini"), config);
  t.files.fail_all(test::FakeFiles::Step::kWrite, EROFS);
  const std::vector<Gbk> rows = normalize_data_files(t.files, t.dir.path());
  t.files.heal();
  EXPECT_EQ(rows,
            (std::vector<Gbk>{
                "config.ini 需要由UTF-8转换为GBK，但无法写入备份（目录只读？）；文件未改动"}));
  EXPECT_EQ(read(data("config.ini")), config);
}

}  // namespace
}  // namespace hs
