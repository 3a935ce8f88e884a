#include "grants/expiry_sweep.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/date_time.h"
#include "base/text.h"
#include "frame/config.h"
#include "grants/grant_store.h"
#include "reply/reply.h"

namespace hs {
namespace {

// A difference a hair below a whole number counts as that number.
constexpr double kNudge = 5.787037037037037e-6;
constexpr double kTolerance = 1e-7;
constexpr const char* kLeaveAction = "自动退群";

// What one tick reads once, before it walks the groups.
struct Settings {
  int64_t hours;      // 授权到期前
  Gbk days;           // 自动授权天数, only as a placeholder value
  Gbk reminder;       // 授权欲到期提示
  bool leave;         // 授权到期将 == 自动退群
  Gbk expiry_notice;  // 授权到期提示
  Gbk master;         // 主人
};

Settings read_settings(Context& ctx) {
  return {text_to_int(setting(ctx, "授权配置", "授权到期前")),
          setting(ctx, "授权配置", "自动授权天数"),
          setting(ctx, "授权配置", "授权欲到期提示"),
          setting(ctx, "授权配置", "授权到期将") == kLeaveAction,
          setting(ctx, "授权配置", "授权到期提示"),
          auth_master(ctx)};
}

// Whole units from now until `end`, truncated toward zero.
double whole_units(double days, double units_per_day) {
  return std::trunc(days * units_per_day + kNudge);
}

Gbk fill(const Settings& s, const Gbk& templ, const Gbk& end_text) {
  return substitute_placeholders(templ, {{"【到期时间】", end_text}, {"【自动授权天数】", s.days}});
}

void send_to_group(Context& ctx, const Gbk& group, const Gbk& text) {
  reply_configured(ctx, ctx.robot, kGroupMessage, 0, group, ctx.robot, text);
}

// Where a grant stands at `now` (serial days).
enum class Stage { Running, ReminderDue, Expired };

Stage stage_of(const Settings& s, double end, double now) {
  const double days_left = end - now;
  if (whole_units(days_left, 86400) - 1 <= kTolerance) return Stage::Expired;  // fewer than 2 s
  if (whole_units(days_left, 24) - static_cast<double>(s.hours) > kTolerance) return Stage::Running;
  return Stage::ReminderDue;
}

// Whether a reminder was sent.
bool remind(Context& ctx, const Settings& s, const std::filesystem::path& file, const Gbk& group,
            const DateTime& end) {
  if (!ctx.ini.read(file, group, kReminderKey).empty()) return false;
  Gbk text = fill(s, s.reminder, date_time_to_text(end));
  // Unmarked, the reminder would go out again at every tick: sent once it is marked.
  if (!saved(ctx, ctx.ini.write(file, group, kReminderKey, "1"))) return false;
  send_to_group(ctx, group, text);
  return true;
}

void expire(Context& ctx, const Settings& s, const std::filesystem::path& file, const Gbk& group,
            const DateTime& end) {
  send_to_group(ctx, group, fill(s, s.expiry_notice, date_time_to_text(end)));
  Gbk master_text;
  if (s.leave) {
    ctx.host.quit_group(ctx.robot, group);
    master_text = "授权已到期\\n已自动退群";
  } else {
    master_text = "授权已到期\\n将不处理任何消息";
  }
  saved(ctx, ctx.ini.remove_section(file, group));
  if (!s.leave) saved(ctx, ctx.ini.write(file, group, kSwitchKey, kSwitchOff));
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
  IniStore::EventScope scope(&ctx.ini);  // a tick is one event for the data files
  const Settings s = read_settings(ctx);
  const auto file = data_path(ctx, kGrantsIni);
  const double now = to_serial(ctx.clock.now());
  // One look at the file picks the groups with something due; each of those is read
  // again before it is acted on, since a reply may pump the loop and let an event
  // change the file meanwhile. A group already reminded is passed over by remind.
  std::vector<Gbk> due;
  ctx.ini.visit_section_values(file, kExpiryKey, [&](GbkView group, GbkView seen_end) {
    if (!seen_end.empty() && is_group_number(group) &&
        stage_of(s, to_serial(text_to_date_time(seen_end)), now) != Stage::Running)
      due.emplace_back(group);
    return true;
  });
  size_t acted = 0;
  for (size_t i = 0; i < due.size() && acted < kSweepBatch; ++i) {
    const Gbk& group = due[i];
    const Gbk stored = ctx.ini.read(file, group, kExpiryKey);
    if (stored.empty()) continue;
    const DateTime end = text_to_date_time(stored);
    switch (stage_of(s, to_serial(end), now)) {
      case Stage::Running:
        break;
      case Stage::ReminderDue:
        acted += remind(ctx, s, file, group, end);
        break;
      case Stage::Expired:
        expire(ctx, s, file, group, end);
        ++acted;
        break;
    }
  }
}

}  // namespace hs
