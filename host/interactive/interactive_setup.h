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

// The demo's menu "菜单": a title line, then commands the reference service plays, each
// written as it is typed (entries separated by " | ", lines by the host line break).
inline constexpr const char* kDemoMenu =
    "幻枢演示菜单\\n签到 | 查询 | 签到排行 | 幻币排行 | 夺宝\\n转账10002*100 | 银行存款100 | "
    "银行取款100"
    "\\n充值会员 | 会员查询 | 会员排行"
    "\\n物品商城 | 物品详情玫瑰 | 购买物品玫瑰*3 | 赠送10002*玫瑰*1 | 魅力排行 | 我的背包"
    "\\n武器商城 | 购买武器铁剑 | 使用武器铁剑 | 我的武器 | 开始探险 | 攻击 | 继续探险 | 逃跑 | "
    "退出探险"
    " | 恢复血量 | 进入副本 | 寻找怪物 | 退出副本 | 攻击魔尊"
    "\\n创建家族天下 | 加入家族天下 | 家族信息 | 查看家族天下 | 家族排行 | 捐献幻币1000 | 领取福利"
    " | 发放福利100 | 更改宣言同舟共济 | 家族升级 | 成员列表 | 管理列表 | 添加管理10002 | "
    "撤下管理10002"
    " | 移除成员10002 | 死人检测7 | 查看死人 | 一键移除 | 退出家族 | 确认退出 | 转让家族10002 | "
    "确认转让"
    " | 销毁家族 | 确认销毁"
    "\\n种子商城 | 种子详情南瓜 | 购买种子南瓜*3 | 种植1*南瓜 | 施肥1 | 除虫1 | 摘取1 | 铲除1"
    " | 种子背包 | 我的农场 | 农场仓库 | 扩建土地 | 出售南瓜*1"
    "\\n宠物列表 | 宠物详情小火龙 | 捕捉宠物小火龙 | 出战宠物小火龙 | 查看宠物小火龙 | 宠物PK10002"
    " | PK战绩 | 宠物背包 | 宠物挂机 | 退出挂机 | 宠物放生小火龙 | 扩建宠物槽";

// Creates `run_dir`/幻枢 and writes the demo's config.ini, 菜单.ini (the menu "菜单") and
// 群授权.ini where they are missing (the grant runs for a year from `now`). Fails when the
// folder cannot be made or a file cannot be written.
FileStatus prepare_demo_data(Files& files, const std::filesystem::path& run_dir,
                             const DateTime& now);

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
