#include "commands/router.h"

#include "commands/amount_text.h"
#include "commands/command_block.h"
#include "frame/config.h"
#include "grants/grant_command.h"
#include "grants/grant_store.h"
#include "reply/reply.h"

namespace hs {
namespace {

constexpr int32_t kInvitation = 2003;
constexpr int32_t kDataDirEvent = 12001;
constexpr int32_t kAmountNotice = 80001;
constexpr const char* kAnonymous = "80000000";

// The plug-in's own on/off commands, answered before the gate.
struct PluginSwitch {
  const char* keyword;
  const char* word;  // 开关 value written
  const char* refusal;
  const char* confirmation;
};

constexpr PluginSwitch kPluginSwitches[] = {
    {"幻枢插件开", kSwitchOn, "你不是主人，无法开启幻枢插件", "幻枢插件已经开启"},
    {"幻枢插件关", kSwitchOff, "你不是主人，无法关闭幻枢插件", "幻枢插件已经关闭"},
};

void amount_notice(Context& ctx, const Event& ev) {
  auto amount = capital_amount(ev.message);
  if (!amount) return;
  ctx.host.send_msg(ctx.robot, kPrivateMessage, 0, ev.source, ev.actor,
                    *amount + " 附加信息:" + ev.extra);
}

void plugin_switch(Context& ctx, const Event& ev) {
  for (const PluginSwitch& command : kPluginSwitches) {
    if (ev.message != command.keyword) continue;
    if (!is_master(ctx, ev.actor)) return answer(ctx, ev, command.refusal);
    if (!is_group_number(ev.source)) return;
    if (read_ini(ctx, kGrantsIni, ev.source, kSwitchKey) != command.word &&
        !set_group_switch(ctx, ev.source, command.word))
      return answer(ctx, ev, kSaveFailed);
    return answer(ctx, ev, command.confirmation);
  }
}

bool gate_passes(Context& ctx, const Event& ev) {
  return group_switched_on(ctx, ev.source) && ctx.connected && ev.actor != kAnonymous;
}

}  // namespace

int32_t route_event(Context& ctx, const Event& ev) {
  ctx.robot = setting(ctx, "基本配置", "机器人QQ");

  if (ev.type == kDataDirEvent) ensure_data_dir(ctx);
  if (ev.type == kAmountNotice) amount_notice(ctx, ev);
  // Only a private message can be the grant command: no other event reads its master.
  if (ev.type == kPrivateMessage) grant_command(ctx, ev, auth_master(ctx));
  if (ev.type == kInvitation) return invitation(ctx, ev);
  if (ev.type == kGroupMessage) {
    plugin_switch(ctx, ev);
    if (!gate_passes(ctx, ev)) return 2;
  }
  return run_command_block(ctx, ev) == Flow::EndBlock ? 2 : 1;
}

}  // namespace hs
