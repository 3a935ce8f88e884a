#include "grants/expiry_sweep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/ini_file.h"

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

// One group acted on in a tick: what it is due for, with what it says once the file is written.
struct Due {
  Gbk group;
  Stage stage;
  DateTime end;
};

void tell(Context& ctx, const Settings& s, const Due& d) {
  if (d.stage == Stage::ReminderDue) {
    send_to_group(ctx, d.group, fill(s, s.reminder, date_time_to_text(d.end)));
    return;
  }
  send_to_group(ctx, d.group, fill(s, s.expiry_notice, date_time_to_text(d.end)));
  Gbk master_text;
  if (s.leave) {
    ctx.host.quit_group(ctx.robot, d.group);
    master_text = "授权已到期\\n已自动退群";
  } else {
    master_text = "授权已到期\\n将不处理任何消息";
  }
  if (master_notices_on(ctx)) tell_master(ctx, s.master, "群：" + d.group + master_text);
}

// The file's changes for the groups acted on: a reminder marked, an expired group's
// record removed (switched off again when the robot stays).
std::vector<IniChange> changes_for(const Settings& s, const std::vector<Due>& due) {
  std::vector<IniChange> changes;
  for (const Due& d : due) {
    if (d.stage == Stage::ReminderDue) {
      changes.push_back({IniChange::Kind::kWrite, d.group, kReminderKey, "1"});
      continue;
    }
    changes.push_back({IniChange::Kind::kRemoveSection, d.group, "", ""});
    if (!s.leave) changes.push_back({IniChange::Kind::kWrite, d.group, kSwitchKey, kSwitchOff});
  }
  return changes;
}

// A granted group as the schedule knows it.
struct Scheduled {
  double end;  // serial days
  Gbk group;
  bool reminded;
};

bool by_end(const Scheduled& a, const Scheduled& b) { return a.end < b.end; }

// Sections scanned between two looks at the budget.
constexpr size_t kScanPiece = 1024;

// What the sweep knows of 群授权.ini between ticks: every granted group by its end, from
// the last complete scan of the file's content `version`. A change of the file starts a
// new scan, done a budget's worth a tick, while the last schedule serves meanwhile
// (each group is read again before it is acted on).
struct Schedule {
  const IniStore* store = nullptr;
  std::filesystem::path file;
  uint64_t version = 0;
  bool complete = false;
  std::vector<Scheduled> by_end;  // sorted by end
  bool scanning = false;
  uint64_t scan_version = 0;
  size_t next_section = 0;
  // The scan so far as sorted runs, each piece sorted and merged with its equals in size
  // (so no tick sorts or merges more than the whole once).
  std::vector<Scheduled> partial;
  std::vector<size_t> runs;  // where each run starts
};

// Merges the last two runs.
void merge_last(Schedule& sch) {
  const size_t last = sch.runs.back();
  sch.runs.pop_back();
  std::inplace_merge(sch.partial.begin() + static_cast<std::ptrdiff_t>(sch.runs.back()),
                     sch.partial.begin() + static_cast<std::ptrdiff_t>(last), sch.partial.end(),
                     by_end);
}

// False while the scan is under way.
bool advance_scan(Context& ctx, Schedule& sch, uint64_t version,
                  const std::function<bool()>& spent) {
  if (!sch.scanning) {
    if (sch.complete && sch.version == version) return true;
    sch.scanning = true;
    sch.scan_version = version;
    sch.next_section = 0;
    sch.partial.clear();
    sch.runs.clear();
  }
  IniStore& ini = ctx.ini;
  const size_t count = ini.section_count(sch.file);
  // Runs are merged while the last is as long as the one before (a merge the last tick
  // left is made first).
  auto merge_equals = [&] {
    while (sch.runs.size() >= 2 && sch.partial.size() - sch.runs.back() >=
                                       sch.runs.back() - sch.runs[sch.runs.size() - 2]) {
      merge_last(sch);
      if (spent()) return false;
    }
    return true;
  };
  if (!merge_equals()) return false;
  while (sch.next_section < count) {
    const size_t from = sch.partial.size();
    const size_t stop = std::min(count, sch.next_section + kScanPiece);
    for (; sch.next_section < stop; ++sch.next_section) {
      const Gbk group = ini.section_name(sch.file, sch.next_section);
      if (!is_group_number(group)) continue;
      const Gbk end = ini.read(sch.file, group, kExpiryKey);
      if (end.empty()) continue;
      sch.partial.push_back({to_serial(text_to_date_time(end)), group,
                             !ini.read(sch.file, group, kReminderKey).empty()});
    }
    std::stable_sort(sch.partial.begin() + static_cast<std::ptrdiff_t>(from), sch.partial.end(),
                     by_end);
    sch.runs.push_back(from);
    if (!merge_equals() || spent()) return false;
  }
  while (sch.runs.size() >= 2) {
    merge_last(sch);
    if (sch.runs.size() >= 2 && spent()) return false;
  }
  sch.by_end = std::move(sch.partial);
  sch.partial.clear();
  sch.runs.clear();
  sch.version = sch.scan_version;
  sch.complete = true;
  sch.scanning = false;
  return true;
}

// The tick's own write took the file from `before` to `after` and nothing else changed
// it: the schedule that saw `before` is brought up to `after` instead of being made again.
// The groups acted on are among the first `looked_at` entries of the schedule.
void follow_own_write(Schedule& sch, uint64_t before, uint64_t after, const std::vector<Due>& due,
                      size_t looked_at) {
  std::unordered_set<Gbk> ended, reminded;
  for (const Due& d : due) (d.stage == Stage::Expired ? ended : reminded).insert(d.group);
  auto follow = [&](std::vector<Scheduled>& list, size_t upto) {
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(std::min(upto, list.size()));
    for (auto e = list.begin(); e != end; ++e) e->reminded = e->reminded || reminded.count(e->group);
    list.erase(std::remove_if(list.begin(), end,
                              [&](const Scheduled& e) { return ended.count(e.group) > 0; }),
               end);
  };
  // The sweep writes only over a complete scan, none under way.
  if (sch.complete && !sch.scanning && sch.version == before) {
    follow(sch.by_end, looked_at);
    sch.version = after;
  }
}

// Groups acted on by a write in steps, then told once it is saved.
struct Acting {
  std::vector<Due> due;
  size_t looked_at = 0;  // entries of the schedule the groups were found among
  uint64_t before = 0;   // the file's version the write was planned over
  Settings settings;
  double now = 0;
  size_t told = 0;
  bool writing = false;  // the write is under way; otherwise saved, groups being told
};

struct Sweep {
  Schedule schedule;
  std::optional<Acting> acting;
};

Sweep& sweep_for(const IniStore* store, const std::filesystem::path& file) {
  static Sweep sweep;
  if (sweep.schedule.store != store || sweep.schedule.file != file) {
    sweep = Sweep{};
    sweep.schedule.store = store;
    sweep.schedule.file = file;
  }
  return sweep;
}

// Tells the groups of a saved write, until the budget is spent; false once all were told.
bool tell_some(Context& ctx, const std::filesystem::path& file, Acting& a,
               const std::function<bool()>& spent) {
  while (a.told < a.due.size()) {
    const Due& d = a.due[a.told++];
    // A reply may pump the loop, and an event granted the group again meanwhile: a grant
    // that runs now is not told it ended.
    if (d.stage == Stage::Expired) {
      const Gbk renewed = ctx.ini.read(file, d.group, kExpiryKey);
      if (!renewed.empty() &&
          stage_of(a.settings, to_serial(text_to_date_time(renewed)), a.now) == Stage::Running)
        continue;
    }
    tell(ctx, a.settings, d);
    if (a.told < a.due.size() && spent()) return true;
  }
  return false;
}

bool g_ticking = false;

struct TickGuard {
  TickGuard() { g_ticking = true; }
  ~TickGuard() { g_ticking = false; }
};

// One step of the write under way; true while there is more to do.
bool step_write(Context& ctx, Sweep& sw, const std::filesystem::path& file,
                const std::function<bool()>& spent) {
  FileStatus status;
  switch (ctx.ini.advance_staged(spent, status)) {
    case IniStore::Step::kMore:
      return true;
    case IniStore::Step::kChanged:  // planned again over the new content at the next tick
      sw.acting.reset();
      return true;
    case IniStore::Step::kDone:
      break;
  }
  Acting& a = *sw.acting;
  if (!saved(ctx, status)) {
    sw.acting.reset();
    return false;
  }
  const uint64_t after = ctx.ini.version(file);
  if (after != a.before) follow_own_write(sw.schedule, a.before, after, a.due, a.looked_at);
  a.writing = false;
  return true;  // told from the next tick on
}

}  // namespace

bool sweep_tick(Context& ctx, const SweepPace& pace) {
  if (g_ticking) return false;
  TickGuard guard;
  IniStore::EventScope scope(&ctx.ini);  // a tick is one event for the data files
  const auto began = std::chrono::steady_clock::now();
  const std::function<bool()> spent = pace.spent ? pace.spent : std::function<bool()>([began] {
    return std::chrono::steady_clock::now() - began >= kTickBudget;
  });
  const auto file = data_path(ctx, kGrantsIni);
  Sweep& sw = sweep_for(&ctx.ini, file);
  Schedule& sch = sw.schedule;

  if (sw.acting && !sw.acting->writing) {
    if (tell_some(ctx, file, *sw.acting, spent)) return true;
    sw.acting.reset();
    return true;
  }
  if (sw.acting && ctx.ini.staged()) return step_write(ctx, sw, file, spent);
  sw.acting.reset();

  const bool in_steps = ctx.files.stat(file).size >= pace.staged_from;
  if (in_steps && ctx.ini.load_in_steps(file, spent) == IniStore::Step::kMore) return true;
  const uint64_t version = ctx.ini.version(file);
  if (!advance_scan(ctx, sch, version, spent)) return true;

  const Settings s = read_settings(ctx);
  const double now = to_serial(ctx.clock.now());
  // The schedule is sorted by end, so the groups with something due come first. Each is
  // read again before it is acted on: the file may have changed since the scan.
  std::vector<Due> due;
  size_t i = 0;
  for (; i < sch.by_end.size() && due.size() < kSweepBatch; ++i) {
    Scheduled& entry = sch.by_end[i];
    if (stage_of(s, entry.end, now) == Stage::Running) break;
    if (entry.reminded && stage_of(s, entry.end, now) == Stage::ReminderDue) continue;
    const Gbk stored = ctx.ini.read(file, entry.group, kExpiryKey);
    if (stored.empty()) continue;
    const DateTime end = text_to_date_time(stored);
    const Stage stage = stage_of(s, to_serial(end), now);
    if (stage == Stage::Running) continue;
    if (stage == Stage::ReminderDue && !ctx.ini.read(file, entry.group, kReminderKey).empty()) {
      entry.reminded = true;
      continue;
    }
    due.push_back({entry.group, stage, end});
  }
  if (due.empty()) return false;

  // Every change of the tick in one replacement of the file; nothing is said unless it
  // was saved (a reminder not marked would go out again at every tick).
  if (in_steps) {
    // Planned at once, in this event, over the content the groups were read from.
    ctx.ini.stage_apply(file, changes_for(s, due));
    sw.acting = Acting{std::move(due), i, version, s, now, 0, true};
    return step_write(ctx, sw, file, spent);
  }
  const uint64_t before = ctx.ini.version(file);
  if (!saved(ctx, ctx.ini.apply(file, changes_for(s, due)))) return false;
  const uint64_t after = ctx.ini.version(file);
  if (after == before + 1) follow_own_write(sch, before, after, due, i);
  Acting told{std::move(due), i, version, s, now, 0, false};
  tell_some(ctx, file, told, [] { return false; });
  return false;
}

}  // namespace hs
