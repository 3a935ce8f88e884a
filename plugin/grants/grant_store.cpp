#include "grants/grant_store.h"

#include "frame/config.h"

namespace hs {

bool is_group_number(GbkView text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool group_switched_on(Context& ctx, GbkView group) {
  if (!is_group_number(group)) return false;
  return read_ini(ctx, kGrantsIni, group, kSwitchKey) != kSwitchOff;
}

bool set_group_switch(Context& ctx, GbkView group, GbkView word) {
  if (!is_group_number(group)) return true;
  return write_ini(ctx, kGrantsIni, group, kSwitchKey, word);
}

Gbk auth_master(Context& ctx) { return setting(ctx, "授权配置", "主人"); }

bool master_notices_on(Context& ctx) { return setting(ctx, "授权配置", "通知") == "真"; }

void tell_master(Context& ctx, GbkView master, GbkView text) {
  const Gbk account(master);
  ctx.host.send_msg(ctx.robot, kPrivateMessage, 0, account, account, Gbk(text));
}

}  // namespace hs
