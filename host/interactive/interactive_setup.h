// The run directory of the interactive mode: the data folder 幻枢 with demo settings in
// config.ini and a demo grant in 群授权.ini when the files do not exist yet (an existing
// file is the operator's and is left as it is), and the service entries the demo needs:
// whether it starts the reference service itself, with which key, and the port it got.
// Needs: Files (every read and write, through the INI store); texts are GBK as the files hold them.
#pragma once
#include <filesystem>
#include <string>

#include "base/date_time.h"
#include "base/files.h"
#include "base/gbk.h"

namespace hs::host {

// The demo's people, as the settings name them.
inline constexpr const char* kDemoRobot = "10000";
inline constexpr const char* kDemoMaster = "10001";
inline constexpr const char* kDemoGroup = "20002";

// Creates `run_dir`/幻枢 and writes the demo's config.ini, 菜单.ini (the menu "菜单") and
// 群授权.ini where they are missing (the grant runs for a year from `now`). Fails when the
// folder cannot be made or a file cannot be written.
FileStatus prepare_demo_data(Files& files, const std::filesystem::path& run_dir, const DateTime& now);

// The game service the plug-in is set to reach: the demo starts the reference service
// only when 服务/服务器 is empty or a loopback name; the key is 服务/密钥 or the default;
// an existing 服务/端口 (1 to 65535) is kept, so the port stays the same from start to start.
struct ServiceTarget {
  bool local = true;
  Gbk key;
  int port = 0;  // 0: none set, the service takes a free port and the demo writes it
};
ServiceTarget demo_service_target(Files& files, const std::filesystem::path& run_dir);

// Points the plug-in at the reference service the demo started: 服务/端口 = port.
FileStatus set_demo_service_port(Files& files, const std::filesystem::path& run_dir, int port);

std::filesystem::path demo_config_file(const std::filesystem::path& run_dir);

}  // namespace hs::host
