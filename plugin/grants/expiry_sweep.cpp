#include "grants/expiry_sweep.h"

#include <cmath>
#include <cstdint>

#include "frame/config.h"
#include "frame/date_time.h"
#include "frame/text_util.h"
#include "grants/grant_store.h"
#include "reply/reply.h"
#include "reply/text_tools.h"

namespace hs {
namespace {

// A difference a hair below a whole number counts as that number.
constexpr double kNudge = 5.787037037037037e-6;
constexpr double kTolerance = 1e-7;
constexpr const char* kLeaveAction = "自动退群";

// What one tick reads once, before it walks the groups.
struct Settings {
  int64_t hours;       // 授权到期前
  Gbk days;            // 自动授权天数, only as a placeholder value
  Gbk reminder;        // 授权欲到期提示
  bool leave;          // 授权到期将 == 自动退群
  Gbk expiry_notice;   // 授权到期提示
  Gbk master;          // 主人
};

Settings read_settings(Context& ctx) {
  return {text_to_int(setting(ctx, "授权配置", "授权到期前")), setting(ctx, "授权配置", "自动授权天数"),
          setting(ctx, "授权配置", "授权欲到期提示"), setting(ctx, "授权配置", "授权到期将") == kLeaveAction,
          setting(ctx, "授权配置", "授权到期提示"), auth_master(ctx)};
}

// Whole units from now until `end`, truncated toward zero.
double whole_units(double days, double units_per_day) {
  return std::trunc(days * units_per_day + kNudge);
}

Gbk fill(const Settings& s, const Gbk& templ, const Gbk& end_text) {
  return substitute_placeholders(templ, {{"【到期时间】", end_text}, {"【自动授权天数】", s.days}});
}

void send_to_group(Context& ctx, const Gbk& group, const Gbk& text) {
  reply_configured(ctx, ctx.robot, 2, 0, group, ctx.robot, text);
}

void remind(Context& ctx, const Settings& s, const std::filesystem::path& file, const Gbk& group,
            double days_left, const Gbk& end_text) {
  if (whole_units(days_left, 24) - static_cast<double>(s.hours) > kTolerance) return;
  if (!ctx.ini->read(file, group, kReminderKey).empty()) return;
  Gbk text = fill(s, s.reminder, end_text);
  ctx.ini->write(file, group, kReminderKey, "1");
  send_to_group(ctx, group, text);
}

void expire(Context& ctx, const Settings& s, const std::filesystem::path& file, const Gbk& group,
            const Gbk& end_text) {
  send_to_group(ctx, group, fill(s, s.expiry_notice, end_text));
  Gbk master_text;
  if (s.leave) {
    ctx.host->quit_group(ctx.robot, group);
    master_text = "授权已到期\\n已自动退群";
  } else {
    master_text = "授权已到期\\n将不处理任何消息";
  }
  ctx.ini->remove_section(file, group);
  if (!s.leave) ctx.ini->write(file, group, kSwitchKey, kSwitchOff);
  if (master_notices_on(ctx)) tell_master(ctx, s.master, "群：" + group + master_text);
}

bool g_ticking = false;

struct TickGuard {
  TickGuard() { g_ticking = true; }
  ~TickGuard() { g_ticking = false; }
};

}  // namespace

void sweep_tick(Context& ctx) {
  if (g_ticking) return;
  TickGuard guard;
  const Settings s = read_settings(ctx);
  const auto file = data_path(ctx, kGrantsIni);
  for (const Gbk& group : ctx.ini->sections(file)) {
    if (!is_group_number(group)) continue;
    Gbk stored = ctx.ini->read(file, group, kExpiryKey);
    if (stored.empty()) continue;
    const DateTime end = text_to_date_time(stored);
    const Gbk end_text = date_time_to_text(end);
    double days_left = to_serial(end) - to_serial(ctx.clock->now());
    if (whole_units(days_left, 86400) - 1 > kTolerance)
      remind(ctx, s, file, group, days_left, end_text);
    else
      expire(ctx, s, file, group, end_text);
  }
}

}  // namespace hs
