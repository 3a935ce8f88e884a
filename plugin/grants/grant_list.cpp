#include "grants/grant_list.h"

#include <span>
#include <vector>

#include "frame/config.h"
#include "grants/grant_store.h"

namespace hs {

std::vector<std::vector<Gbk>> grant_list_rows(Context& ctx) {
  // One walk over the file for both values of every group.
  constexpr GbkView kKeys[] = {kExpiryKey, kSwitchKey};
  std::vector<std::vector<Gbk>> rows;
  ctx.ini->visit_sections(
      data_path(ctx, kGrantsIni), kKeys, [&](GbkView group, std::span<const GbkView> v) {
        if (!v[0].empty())
          rows.push_back({Gbk(group), v[1].empty() ? Gbk(kSwitchOn) : Gbk(v[1]), Gbk(v[0])});
        return true;
      });
  return rows;
}

void refresh_grant_list(Context& ctx) {
  if (!ctx.view || !ctx.view->window_exists()) return;
  ctx.view->show_grant_list(grant_list_rows(ctx));
}

namespace {
void switch_from_list(Context& ctx, GbkView group, GbkView word) {
  if (!is_group_number(group)) return;
  if (!set_group_switch(ctx, group, word) && ctx.view) ctx.view->show_info_box(kSaveFailed);
  refresh_grant_list(ctx);
}
}  // namespace

void grant_list_switch_on(Context& ctx, GbkView group) { switch_from_list(ctx, group, kSwitchOn); }

void grant_list_switch_off(Context& ctx, GbkView group) {
  switch_from_list(ctx, group, kSwitchOff);
}

bool leave_granted_group(Context& ctx, GbkView group) {
  if (!is_group_number(group)) return false;
  ctx.host->quit_group(ctx.robot, Gbk(group));
  return saved(ctx, ctx.ini->remove_section(data_path(ctx, kGrantsIni), group));
}

void grant_list_quit_group(Context& ctx, GbkView group) {
  if (!is_group_number(group)) return;
  leave_granted_group(ctx, group);
  if (ctx.view) ctx.view->show_info_box("已退出该群");
  refresh_grant_list(ctx);
}

}  // namespace hs
