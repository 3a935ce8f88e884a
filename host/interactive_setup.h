// The run directory of the interactive mode: the data folder 幻枢 with demo settings in
// config.ini and a demo grant in 群授权.ini when the files do not exist yet (an existing
// file is the operator's and is left as it is), and the service entries the demo needs:
// whether it starts the reference service itself, with which key, and the port it got.
// Needs: the INI store of the frame; texts are GBK as the files hold them.
#pragma once
#include <filesystem>
#include <string>

#include "frame/date_time.h"
#include "frame/gbk.h"

namespace hs::host {

// The demo's people, as the settings name them.
inline constexpr const char* kDemoRobot = "10000";
inline constexpr const char* kDemoMaster = "10001";
inline constexpr const char* kDemoGroup = "20002";

// The demo's menu "菜单": a title line, then commands the reference service plays, each
// written as it is typed (entries separated by " | ", lines by the host line break).
inline constexpr const char* kDemoMenu =
    "幻枢演示菜单\\n签到 | 查询 | 签到排行 | 幻币排行\\n转账10002*100\\n银行存款100 | 银行取款100";

// Creates `run_dir`/幻枢 and writes the demo's config.ini, 菜单.ini (the menu "菜单") and
// 群授权.ini where they are missing (the grant runs for a year from `now`). Returns false when the folder cannot
// be made.
bool prepare_demo_data(const std::filesystem::path& run_dir, const DateTime& now);

// The game service the plug-in is set to reach: the demo starts the reference service
// only when 服务/服务器 is empty or a loopback name; the key is 服务/密钥 or the default;
// an existing 服务/端口 (1 to 65535) is kept, so the port stays the same from start to start.
struct ServiceTarget {
  bool local = true;
  Gbk key;
  int port = 0;  // 0: none set, the service takes a free port and the demo writes it
};
ServiceTarget demo_service_target(const std::filesystem::path& run_dir);

// Points the plug-in at the reference service the demo started: 服务/端口 = port.
void set_demo_service_port(const std::filesystem::path& run_dir, int port);

std::filesystem::path demo_config_file(const std::filesystem::path& run_dir);

}  // namespace hs::host
