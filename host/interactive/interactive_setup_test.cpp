// The interactive mode's run directory: demo settings only where none exist, the
// service target they name, the port written back; and the reference service started
// and ended as the demo's child.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "base/ini_file.h"
#include "interactive/interactive_service.h"
#include "interactive/interactive_setup.h"
#include "loopback.h"

namespace hs::host {
namespace {

namespace fs = std::filesystem;

class RunDir : public ::testing::Test {
 protected:
  RunDir() {
    std::string templ = (fs::temp_directory_path() / "hs-demo-XXXXXX").string();
    dir = mkdtemp(templ.data());
  }
  ~RunDir() override { fs::remove_all(dir); }
  fs::path config() const { return dir / u8"幻枢" / u8"config.ini"; }
  fs::path grants() const { return dir / u8"幻枢" / u8"群授权.ini"; }
  void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  fs::path dir;
  PosixFiles files;
  IniStore ini{files};
};

TEST_F(RunDir, FreshDirectoryGetsTheDemoSettingsAndGrant) {
  ASSERT_TRUE(prepare_demo_data(files, dir, DateTime{2024, 2, 29, 10, 0, 0}));
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case kCases[] = {
      {"基本配置", "机器人QQ", "10000"},
      {"基本配置", "主人QQ", "10001"},
      {"基本配置", "回复方式", "卡片回复"},
      {"授权配置", "主人", "10001"},
      {"杂项", "自启", "1"},
      {"服务", "服务器", "127.0.0.1"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ini.read(config(), c.section, c.key), c.value) << c.key;
  EXPECT_EQ(ini.read(dir / u8"幻枢" / u8"菜单.ini", "菜单", "返回").rfind("幻枢演示菜单\\n签到", 0),
            0u);
  EXPECT_EQ(ini.read(grants(), "20002", "开关"), "开");
  EXPECT_EQ(ini.read(grants(), "20002", "授权到期"), "2025年2月28日10时");
}

TEST_F(RunDir, ExistingFilesAreTheOperatorsAndStayAsTheyAre) {
  write(config(), "[基本配置]\r\n回复方式=文本回复\r\n");
  write(grants(), "");
  ASSERT_TRUE(prepare_demo_data(files, dir, DateTime{2024, 1, 1}));
  EXPECT_EQ(ini.read(config(), "基本配置", "回复方式"), "文本回复");
  EXPECT_FALSE(ini.has_key(config(), "基本配置", "机器人QQ"));
  EXPECT_TRUE(ini.sections(grants()).empty());
}

TEST_F(RunDir, FolderThatCannotBeMadeIsReported) {
  write(dir / u8"幻枢", "a file where the folder belongs");
  EXPECT_FALSE(prepare_demo_data(files, dir, DateTime{2024, 1, 1}));
}

TEST_F(RunDir, ServiceTargetAndPort) {
  struct Case {
    std::string server, key;
    bool local;
    std::string used_key;
    std::string port = "";
    int kept_port = 0;
  };
  const Case kCases[] = {
      {"", "", true, "HuanShuLinkKey16"},
      {"127.0.0.1", "ABCDEFGHIJKLMNOP", true, "ABCDEFGHIJKLMNOP", "40100", 40100},
      {"localhost", "", true, "HuanShuLinkKey16", "70000", 0},
      {"localhost", "", true, "HuanShuLinkKey16", "-5", 0},
      {"localhost", "", true, "HuanShuLinkKey16", "端口", 0},
      {"game.example.org", "", false, "HuanShuLinkKey16"},
  };
  for (const auto& c : kCases) {
    write(config(),
          "[服务]\r\n服务器=" + c.server + "\r\n密钥=" + c.key + "\r\n端口=" + c.port + "\r\n");
    const ServiceTarget t = demo_service_target(files, dir);
    EXPECT_EQ(t.local, c.local) << c.server;
    EXPECT_EQ(t.key, c.used_key) << c.server;
    EXPECT_EQ(t.port, c.kept_port) << c.port;
  }
  set_demo_service_port(files, dir, 40123);
  EXPECT_EQ(ini.read(config(), "服务", "端口"), "40123");
  EXPECT_EQ(ini.read(config(), "服务", "服务器"), "game.example.org");  // the rest stays
}

TEST(ListeningPort, ReadsOnlyTheServicesLine) {
  struct Case {
    std::string line;
    int port;
  };
  const Case kCases[] = {{"listening 127.0.0.1:9999", 9999}, {"listening 127.0.0.1:", 0},
                         {"listening 127.0.0.1:70000", 0},   {"listening 127.0.0.1:12a", 0},
                         {"game-service: bad", 0},           {"listening 127.0.0.1:123456", 0}};
  for (const auto& c : kCases) EXPECT_EQ(listening_port(c.line), c.port) << c.line;
}

TEST_F(RunDir, ServiceStartsOnAFreePortTakesConsoleLinesAndEnds) {
  ServiceProcess service;
  ServiceLaunch launch;
  launch.program = fs::path(HS_RUN_DIR) / "game-service";
  launch.db = dir / "game.db";
  launch.key = "HuanShuLinkKey16";
  std::string error;
  ASSERT_TRUE(service.start(launch, error)) << error;
  EXPECT_GT(service.port(), 0);
  EXPECT_TRUE(fs::exists(launch.db));
  EXPECT_TRUE(service.console("help"));
  service.stop();
  EXPECT_FALSE(service.running());
  EXPECT_FALSE(service.console("help"));
}

TEST_F(RunDir, ServiceStartsOnTheKeptPort) {
  const int port = test::closed_port();
  ServiceProcess service;
  ServiceLaunch launch;
  launch.program = fs::path(HS_RUN_DIR) / "game-service";
  launch.db = dir / "game.db";
  launch.key = "HuanShuLinkKey16";
  launch.port = port;
  std::string error;
  ASSERT_TRUE(service.start(launch, error)) << error;
  EXPECT_EQ(service.port(), port);
}

TEST_F(RunDir, ServiceThatCannotStartIsReported) {
  struct Case {
    const char* name;
    fs::path program;
    fs::path db;
  };
  const Case kCases[] = {
      {"no such program", dir / "missing", dir / "game.db"},
      {"a database it cannot open", fs::path(HS_RUN_DIR) / "game-service",
       dir / "no" / "such" / "dir" / "game.db"},
  };
  for (const auto& c : kCases) {
    ServiceProcess service;
    ServiceLaunch launch{c.program, c.db, "HuanShuLinkKey16", {}, 2, 5000};
    std::string error;
    EXPECT_FALSE(service.start(launch, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_FALSE(service.running()) << c.name;
  }
}

}  // namespace
}  // namespace hs::host
