#include "interactive/interactive_setup.h"

#include <cerrno>

#include "base/ini_file.h"
#include "base/text.h"
#include "frame/config.h"

namespace hs::host {

namespace fs = std::filesystem;

namespace {

struct Entry {
  const char* section;
  const char* key;
  const char* value;
};

// The demo's settings: the robot 10000, its master 10001 (the demo member), card replies,
// invitations accepted with a month's grant, the window opened at start, the web console
// on a free loopback port (its address is a log row) with the demo password "huanshu",
// which the plug-in replaces by its hash at start.
const Entry kDemoConfig[] = {
    {"基本配置", "机器人QQ", kDemoRobot},
    {"基本配置", "主人QQ", kDemoMaster},
    {"基本配置", "回复方式", "卡片回复"},
    {"授权配置", "主人", kDemoMaster},
    {"授权配置", "被邀请进群", "同意"},
    {"授权配置", "自动授权天数", "30"},
    {"授权配置", "免费授权次数", "1"},
    {"授权配置", "通知", "真"},
    {"授权配置", "机器人进群提示", "幻枢已为本群授权【自动授权天数】天\\n到期时间：【到期时间】"},
    {"授权配置", "授权到期前", "24"},
    {"授权配置", "授权到期将", "不处理群消息"},
    {"授权配置", "授权欲到期提示", "本群授权将于【到期时间】到期\\n请联系主人续期"},
    {"授权配置", "授权到期提示", "本群授权已到期"},
    {"杂项", "自启", "1"},
    {"服务", "服务器", "127.0.0.1"},
    {"服务", "控制台端口", "0"},
    {"服务", "控制台口令", "huanshu"},
};

const char* const kLoopbackNames[] = {"", "127.0.0.1", "localhost", "::1"};

fs::path data_dir(const fs::path& run_dir) { return run_dir / u8"幻枢"; }

}  // namespace

fs::path demo_config_file(const fs::path& run_dir) { return data_dir(run_dir) / u8"config.ini"; }

FileStatus prepare_demo_data(Files& files, const fs::path& run_dir, const DateTime& now) {
  const fs::path dir = data_dir(run_dir);
  if (FileStatus made = files.make_dirs(dir); !made) return made;
  if (!files.stat(dir).directory) return FileError{"mkdir", dir, ENOTDIR};
  IniStore ini(files);
  const fs::path config = demo_config_file(run_dir);
  if (!files.stat(config).exists)
    for (const Entry& e : kDemoConfig)
      if (FileStatus written = ini.write(config, e.section, e.key, e.value); !written)
        return written;
  const fs::path menus = dir / u8"菜单.ini";
  if (!files.stat(menus).exists)
    if (FileStatus written = ini.write(menus, "菜单", "返回", kDemoMenu); !written) return written;
  const fs::path grants = dir / u8"群授权.ini";
  if (!files.stat(grants).exists) {
    if (FileStatus written = ini.write(grants, kDemoGroup, "开关", "开"); !written) return written;
    return ini.write(grants, kDemoGroup, "授权到期", date_time_to_text(add_days(now, 365)));
  }
  return {};
}

ServiceTarget demo_service_target(Files& files, const fs::path& run_dir) {
  IniStore ini(files);
  const fs::path config = demo_config_file(run_dir);
  ServiceTarget target;
  const Gbk server = ini.read(config, "服务", "服务器");
  target.local = false;
  for (const char* name : kLoopbackNames) target.local = target.local || server == name;
  target.key = ini.read(config, "服务", "密钥");
  if (target.key.empty()) target.key = service_default("密钥");
  const Gbk port = ini.read(config, "服务", "端口");
  const int64_t number =
      port.size() <= 5 && !port.empty() && port.find_first_not_of("0123456789") == Gbk::npos
          ? text_to_int(port)
          : 0;
  target.port = number >= 1 && number <= 65535 ? static_cast<int>(number) : 0;
  return target;
}

FileStatus set_demo_service_port(Files& files, const fs::path& run_dir, int port) {
  IniStore ini(files);
  return ini.write(demo_config_file(run_dir), "服务", "端口", std::to_string(port));
}

}  // namespace hs::host
