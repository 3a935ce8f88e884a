// The grant list "授权列表" of the control window and its three pop-up actions.
// The window calls the actions with the group number of the selected row ("" when no
// row is selected, which does nothing).
// Needs: Context (INI store, host, view; the list is drawn only while the window exists).
#pragma once
#include <vector>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

// Rebuilds the list from 群授权.ini: one row (group, switch word, expiry text) per
// section with a non-empty 授权到期, in file order; an empty switch shows as "开".
void refresh_grant_list(Context& ctx);
// The rows that list shows, read from 群授权.ini (the control window and the web console).
std::vector<std::vector<Gbk>> grant_list_rows(Context& ctx);

// "开启机器人": 开关 = "开", then refresh.
void grant_list_switch_on(Context& ctx, GbkView group);
// "关闭机器人": 开关 = "关", then refresh.
void grant_list_switch_off(Context& ctx, GbkView group);
// Leaves the group and removes its record (次数记录.ini keeps its count); whether the
// record was removed. No box, no refresh: what both views' "退出该群" do first.
bool leave_granted_group(Context& ctx, GbkView group);
// "退出该群": leave the group, remove its record (次数记录.ini keeps its count), show
// the information box "已退出该群", then refresh.
void grant_list_quit_group(Context& ctx, GbkView group);

}  // namespace hs
