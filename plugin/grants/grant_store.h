// The per-group records of 群授权.ini as the other modules use them: the group
// switch test, writing the switch, and the notices to the authorization master.
// Group numbers that would name a section must be decimal digits; others are refused.
// Needs: Context (INI store, host, robot account).
#pragma once
#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

inline constexpr const char* kSwitchKey = "开关";
inline constexpr const char* kExpiryKey = "授权到期";
inline constexpr const char* kReminderKey = "发送记录";
inline constexpr const char* kSwitchOn = "开";
inline constexpr const char* kSwitchOff = "关";

// Non-empty and only the digits 0-9.
bool is_group_number(GbkView text);

// True unless the group's 开关 is exactly "关"; a group without a record is on.
// A text that is no group number is never served (false).
bool group_switched_on(Context& ctx, GbkView group);

// Writes 开关 (kSwitchOn / kSwitchOff) for a group number; refuses anything else.
// Whether it was saved (anything refused counts as saved: nothing to write).
bool set_group_switch(Context& ctx, GbkView group, GbkView word);

// The authorization master 授权配置/主人.
Gbk auth_master(Context& ctx);
// Whether 授权配置/通知 asks for notices to the master ("真").
bool master_notices_on(Context& ctx);
// A private message to the master: Api_SendMsg(robot, 1, 0, master, master, text).
void tell_master(Context& ctx, GbkView master, GbkView text);

}  // namespace hs
