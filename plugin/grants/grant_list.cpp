#include "grants/grant_list.h"

#include <vector>

#include "frame/config.h"
#include "grants/grant_store.h"

namespace hs {

void refresh_grant_list(Context& ctx) {
  if (!ctx.view || !ctx.view->window_exists()) return;
  const auto file = data_path(ctx, kGrantsIni);
  std::vector<std::vector<Gbk>> rows;
  for (const Gbk& group : ctx.ini->sections(file)) {
    Gbk expiry = ctx.ini->read(file, group, kExpiryKey);
    if (expiry.empty()) continue;
    Gbk word = ctx.ini->read(file, group, kSwitchKey);
    rows.push_back({group, word.empty() ? Gbk(kSwitchOn) : word, expiry});
  }
  ctx.view->show_grant_list(rows);
}

namespace {
void switch_from_list(Context& ctx, GbkView group, GbkView word) {
  if (!is_group_number(group)) return;
  if (!set_group_switch(ctx, group, word) && ctx.view) ctx.view->show_info_box(kSaveFailed);
  refresh_grant_list(ctx);
}
}  // namespace

void grant_list_switch_on(Context& ctx, GbkView group) { switch_from_list(ctx, group, kSwitchOn); }

void grant_list_switch_off(Context& ctx, GbkView group) { switch_from_list(ctx, group, kSwitchOff); }

void grant_list_quit_group(Context& ctx, GbkView group) {
  if (!is_group_number(group)) return;
  ctx.host->quit_group(ctx.robot, Gbk(group));
  saved(ctx, ctx.ini->remove_section(data_path(ctx, kGrantsIni), group));
  if (ctx.view) ctx.view->show_info_box("已退出该群");
  refresh_grant_list(ctx);
}

}  // namespace hs
