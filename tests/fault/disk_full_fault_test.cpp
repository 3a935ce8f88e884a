// A full disk under the host: its files may grow to a fixed size only (RLIMIT_FSIZE
// set on the running host, SIGXFSZ ignored, so a write beyond fails with EFBIG).
// Whitelist entries and grants for new groups are added until their files are full.
// Each write must then either give exactly the file the store would write, when that
// fits, or leave the old file byte for byte, when it does not: no earlier value lost,
// no half file, no temporary file left; and once entries are removed, writes fit again.
// A write that does not fit is answered with the failure text, never as done, and has
// a log row naming its file and the error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "base/codepage.h"
#include "base/ini_file.h"
#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t kFileLimit = 8192;
constexpr int kFailuresWanted = 5;  // failed writes of each file before the test stops filling

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The store's own idea of a file after some writes, made on a copy beside the test.
class Shadow {
 public:
  explicit Shadow(const fs::path& dir) : file_(dir / "shadow.ini") {}
  std::string after(const std::string& bytes, const std::vector<std::array<Gbk, 3>>& writes) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    PosixFiles ini_files;
    IniStore ini{ini_files};
    for (const auto& [section, key, value] : writes) ini.write(file_, section, key, value);
    return bytes_of(file_);
  }

 private:
  fs::path file_;
};

struct DiskFull : ::testing::Test {
  ScriptHost host;
  fs::path scratch = fs::temp_directory_path() / ("hs-disk-full-" + std::to_string(::getpid()));
  Shadow shadow{scratch};

  // Earlier data near the limit, so that a few hundred writes fill each file.
  const Gbk config =
      "[基本配置]\r\n机器人QQ=10000\r\n主人QQ=111\r\n回复方式=文本回复\r\n[授权配置]\r\n主人="
      "999\r\n[备注]\r\n说明=" +
      Gbk(6500, 'x') + "\r\n[5000]\r\n白名单=\r\n";
  const Gbk grants =
      "[备注]\r\n说明=" + Gbk(4000, 'y') + "\r\n[60000]\r\n开关=开\r\n授权到期=2030年1月1日\r\n";

  fs::path config_file() const { return host.data_dir() / "config.ini"; }
  fs::path grants_file() const { return host.data_dir() / u8"群授权.ini"; }

  void SetUp() override {
    fs::create_directories(scratch);
    host.write_file(u8"幻枢/config.ini", config);
    host.write_file(u8"幻枢/群授权.ini", grants);
    ::signal(SIGXFSZ, SIG_IGN);  // inherited by the host: a write beyond the limit fails instead
    host.start();
    struct rlimit limit {
      kFileLimit, kFileLimit
    };
    ASSERT_EQ(::prlimit(host.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);  // before any line is read
    ASSERT_EQ(host.call("info").size(), 2u);
  }
  void TearDown() override { fs::remove_all(scratch); }

  std::vector<Json> whitelist(const char8_t* keyword, const std::string& number) {
    return host.event(
        {{"type", 1}, {"source", "5000"}, {"actor", "111"}, {"message", utf8(keyword) + number}});
  }
  std::vector<Json> grant(const std::string& group) {
    return host.event({{"type", 1},
                       {"source", "999"},
                       {"actor", "999"},
                       {"message", utf8(u8"授权") + group + "*1"}});
  }
  int temporary_files() const {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(host.data_dir()))
      if (entry.path().filename().string().starts_with(".")) ++n;
    return n;
  }
};

// The text of the first message the host was asked to send ("" when none).
std::string answered(const std::vector<Json>& lines) {
  for (const auto& l : lines)
    if (l.contains("api")) return l["args"][5].get<std::string>();
  return {};
}

// A log row telling that a file was not saved because it would not fit.
std::function<bool(const LogRow&)> save_failed_row(const char8_t* file_name) {
  const std::string name = utf8(file_name);
  return [name](const LogRow& row) {
    const std::string& content = row[3];
    return content.starts_with(utf8(u8"保存失败 ")) && content.find(name) != std::string::npos &&
           content.find("File too large") != std::string::npos;
  };
}

// The end date the grant answer tells (the store writes the same text).
Gbk told_end(const std::vector<Json>& lines) {
  for (const auto& l : lines) {
    if (!l.contains("api")) continue;
    const std::string text = l["args"][5].get<std::string>();
    const std::string marker = utf8(u8"到期时间：");
    auto at = text.find(marker);
    if (at != std::string::npos) return utf8_to_gbk(text.substr(at + marker.size()));
  }
  return {};
}

TEST_F(DiskFull, AFullFileKeepsEveryEarlierValueAndWritesFitAgainOnceItShrinks) {
  int whitelist_ok = 0, whitelist_failed = 0, grant_ok = 0, grant_failed = 0,
      torn = 0;
  Gbk entries;  // the whitelist as the file holds it
  for (int i = 0; whitelist_failed < kFailuresWanted || grant_failed < kFailuresWanted;
       ++i) {
    ASSERT_LT(i, 2000) << "the files never filled";
    SCOPED_TRACE("step " + std::to_string(i));
    // A whitelist entry: the whole new file when it fits, the old one when not.
    if (whitelist_failed < kFailuresWanted) {
      const std::string number = std::to_string(400000 + i);
      const std::string before = bytes_of(config_file());
      const std::string fits = shadow.after(before, {{"5000", "白名单", entries + number + "*"}});
      const auto lines = whitelist(u8"加白名单", number);
      ASSERT_EQ(lines.back(), (Json{{"result", 1}}));
      const std::string now = bytes_of(config_file());
      if (fits.size() <= kFileLimit) {
        EXPECT_EQ(now, fits);
        EXPECT_EQ(answered(lines), utf8(u8"已将成员[") + number +
                                       utf8(u8"]加入白名单\\n【查白名单】查看白名单成员"));
        entries += number + "*";
        ++whitelist_ok;
      } else {
        EXPECT_EQ(now, before);
        EXPECT_EQ(answered(lines), utf8(u8"保存失败，请检查磁盘空间或权限"));
        ++whitelist_failed;
        EXPECT_TRUE(host.wait_for_log_count(save_failed_row(u8"config.ini"), whitelist_failed));
      }
      torn += now != fits && now != before;
    }

    // A grant for a new group: one write (switch and end), whole or not at all.
    if (grant_failed < kFailuresWanted) {
      const std::string group = std::to_string(60001 + i);
      const std::string before = bytes_of(grants_file());
      auto lines = grant(group);
      ASSERT_EQ(lines.back(), (Json{{"result", 1}}));
      // Told done with its end date only when the write was saved.
      const Gbk end = told_end(lines);
      const std::string whole =
          end.empty() ? std::string()
                      : shadow.after(before, {{group, "开关", "开"}, {group, "授权到期", end}});
      const std::string now = bytes_of(grants_file());
      if (!end.empty()) {
        EXPECT_LE(whole.size(), kFileLimit);
        EXPECT_EQ(now, whole);
        ++grant_ok;
      } else {
        EXPECT_EQ(answered(lines), utf8(u8"保存失败，请检查磁盘空间或权限"));
        EXPECT_EQ(now, before);
        ++grant_failed;
        EXPECT_TRUE(
            host.wait_for_log_count(save_failed_row(u8"群授权.ini"), grant_failed));
      }
      torn += now != whole && now != before;
    }
    ASSERT_EQ(torn, 0);
  }
  EXPECT_EQ(temporary_files(), 0);

  // Every earlier value is still there.
  PosixFiles ini_files;
  IniStore ini{ini_files};
  EXPECT_EQ(ini.read(config_file(), "备注", "说明"), Gbk(6500, 'x'));
  EXPECT_EQ(ini.read(config_file(), "5000", "白名单"), entries);
  EXPECT_EQ(ini.read(grants_file(), "备注", "说明"), Gbk(4000, 'y'));
  EXPECT_EQ(ini.read(grants_file(), "60000", "授权到期"), "2030年1月1日");
  EXPECT_EQ(ini.sections(grants_file()).size(), 2u + grant_ok);

  // Room again: removing two entries shrinks the file, and a shorter entry then fits.
  const std::string first = entries.substr(0, entries.find('*'));
  const std::string last = entries.substr(entries.size() - 7, 6);
  whitelist(u8"去白名单", first);
  whitelist(u8"去白名单", last);
  auto answer = whitelist(u8"加白名单", "7");
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["args"][5], utf8(u8"已将成员[7]加入白名单\\n【查白名单】查看白名单成员"));
  const Gbk shrunk = ini.read(config_file(), "5000", "白名单");
  EXPECT_EQ(shrunk.substr(shrunk.size() - 2), "7*");
  EXPECT_EQ(shrunk.size(), entries.size() - 2 * 7 + 2);
  EXPECT_LE(fs::file_size(config_file()), kFileLimit);

  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);  // no SIGXFSZ, no crash
  std::cout << "whitelist writes " << whitelist_ok << " fitted, " << whitelist_failed
            << " refused; grants " << grant_ok << " whole, " << grant_failed << " refused; torn " << torn << ", temporary files left "
            << temporary_files() << "\n";
}

}  // namespace
}  // namespace hs::test
