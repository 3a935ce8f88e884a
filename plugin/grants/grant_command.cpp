#include "grants/grant_command.h"

#include "base/date_time.h"
#include "base/ini_file.h"
#include "base/text.h"
#include "frame/config.h"
#include "grants/grant_list.h"
#include "grants/grant_store.h"

namespace hs {
namespace {

constexpr const char* kGrantKeyword = "授权";
constexpr const char* kFormatAnswer = "授权格式失败\\n授权群号*授权天数\\n例：授权1234567*1";
constexpr const char* kLimitSuffix = "\\n因该群免费授权次数上限,将不授权";

void answer_privately(Context& ctx, const Event& ev, GbkView text) {
  ctx.host->send_msg(ctx.robot, kPrivateMessage, 0, ev.source, ev.actor, Gbk(text));
}

// The switch and the end in one replacement of the file.
bool grant_until(Context& ctx, GbkView group, const DateTime& end) {
  if (!is_group_number(group)) return true;
  const IniChange changes[] = {
      {IniChange::Kind::kWrite, Gbk(group), kSwitchKey, kSwitchOn},
      {IniChange::Kind::kWrite, Gbk(group), kExpiryKey, date_time_to_text(end)},
  };
  return saved(ctx, ctx.ini->apply(data_path(ctx, kGrantsIni), changes));
}

}  // namespace

void grant_command(Context& ctx, const Event& ev, GbkView master) {
  if (ev.type != kPrivateMessage || master.empty() || ev.actor != master) return;
  GbkView text = ev.message;
  if (!text.starts_with(kGrantKeyword)) return;

  size_t star = text.find('*');
  if (star == GbkView::npos || star + 1 == text.size())
    return answer_privately(ctx, ev, kFormatAnswer);
  GbkView rest = text.substr(star + 1);
  Gbk group = digit_filter(text.substr(0, star));
  Gbk days = digit_filter(rest.substr(0, rest.find('*')));
  if (group.empty()) return answer_privately(ctx, ev, kFormatAnswer);

  std::optional<DateTime> end = grant_days(ctx, group, text_to_int(days));
  if (!end) return answer_privately(ctx, ev, kSaveFailed);
  answer_privately(
      ctx, ev, "已为群[" + group + "]授权" + days + "天\\n到期时间：" + date_time_to_text(*end));
}

std::optional<DateTime> grant_days(Context& ctx, GbkView group, int64_t days) {
  if (!is_group_number(group)) return std::nullopt;
  Gbk stored = read_ini(ctx, kGrantsIni, group, kExpiryKey);
  DateTime base = stored.empty() ? ctx.clock->now() : text_to_date_time(stored);
  DateTime end = add_days(base, days);
  const bool granted = grant_until(ctx, group, end);
  refresh_grant_list(ctx);
  if (!granted) return std::nullopt;
  return end;
}

int32_t invitation(Context& ctx, const Event& ev) {
  if (setting(ctx, "授权配置", "被邀请进群") != "同意") return 20;
  const Gbk& group = ev.source;
  if (!is_group_number(group)) return 20;

  const Gbk master = auth_master(ctx);
  const Gbk invited = "我被[" + ev.actor + "]邀请进群" + group;
  auto tell = [&](GbkView text) {
    if (master_notices_on(ctx)) tell_master(ctx, master, text);
  };

  int64_t count = text_to_int(read_ini(ctx, kCountsIni, group, "记录"));
  if (count >= text_to_int(setting(ctx, "授权配置", "免费授权次数"))) {
    tell(invited + kLimitSuffix);
    return 10;
  }
  const Gbk days = setting(ctx, "授权配置", "自动授权天数");
  if (days.empty()) {
    tell(invited);
    return 10;
  }

  DateTime end = add_days(ctx.clock->now(), text_to_int(days));
  Gbk notice = substitute_placeholders(
      setting(ctx, "授权配置", "机器人进群提示"),
      {{"【到期时间】", date_time_to_text(end)}, {"【自动授权天数】", days}});
  // A grant that could not be saved is not announced to the group.
  const bool granted = grant_until(ctx, group, end) &&
                       write_ini(ctx, kCountsIni, group, "记录", std::to_string(count + 1));
  refresh_grant_list(ctx);
  if (granted) ctx.host->send_msg(ctx.robot, kGroupMessage, 0, group, ctx.robot, notice);
  tell(invited);
  return 10;
}

}  // namespace hs
