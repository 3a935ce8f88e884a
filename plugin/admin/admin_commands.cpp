#include "admin/admin_commands.h"

#include <string>
#include <vector>

#include "admin/inactive_file.h"
#include "admin/members.h"
#include "admin/whitelist.h"
#include "base/text.h"
#include "frame/config.h"
#include "reply/reply.h"

namespace hs {
namespace {

constexpr const char* kDetectFormat =
    "请输入正确的格式\\nPs：检测7（自定义）天未发言\\nPs：使用该功能需要管理权限";
constexpr const char* kDetecting = "死人检测中，请稍等";
constexpr const char* kNoDetection = "未检测死人，请先检测\\nPs：检测7（自定义）天未发言";
constexpr const char* kKicking = "一键踢出中，请稍等";
constexpr const char* kRobotNotAdmin =
    "机器人不是管理员！一键踢出失败\\nPs：请先将机器人设为群管理员";
constexpr const char* kNoDetectionToMention =
    "你未检测死人，暂时无法艾特死人\\n发送【检测X天未发言】";
constexpr const char* kNoWhitelist = "本群暂未有白名单成员\\n【加白名单+QQ】添加白名单";
constexpr const char* kSeeWhitelist = "\\n【查白名单】查看白名单成员";

constexpr size_t kMaxAccountDigits = 10;
constexpr size_t kMentionsPerMessage = 31;
constexpr int kMentionPauseMs = 1000;

// The day count as written, without leading zeros ("007" is 7), so the answer names
// it exactly however many digits it has.
Gbk day_count_text(const Gbk& digits) {
  size_t first = digits.find_first_not_of('0');
  return first == Gbk::npos ? Gbk("0") : digits.substr(first);
}

Flow detect(Context& ctx, const Event& ev, const CommandRow&) {
  const auto file = inactive_file_path(ctx, ev.source);
  if (!file) return Flow::Continue;
  const Gbk digits = digit_filter(text_between(ev.message, "检测", "天未发言"));
  if (digits.empty()) {
    answer(ctx, ev, kDetectFormat);
    return Flow::Continue;
  }
  answer(ctx, ev, kDetecting);
  const Gbk inactive = list_inactive(ctx, ctx.robot, ev.source, text_to_int(digits));
  if (!saved(ctx, write_inactive_file(*ctx.files, *file, inactive))) {
    answer(ctx, ev, kSaveFailed);
    return Flow::Continue;
  }
  answer(ctx, ev,
         day_count_text(digits) + "天未发言检测完毕\\n未发言人数：" +
             std::to_string(list_items(inactive).size()) +
             "\\n如需踢出发送【一键踢出】\\n如需艾特发送【艾特死人】\\nPs：使用该功能需要主人权限");
  return Flow::Continue;
}

Flow kick_inactive(Context& ctx, const Event& ev, const CommandRow&) {
  const auto file = inactive_file_path(ctx, ev.source);
  if (!file || !ctx.host) return Flow::Continue;
  const Gbk content = read_inactive_file(*ctx.files, *file);
  if (content.empty()) {
    answer(ctx, ev, kNoDetection);
    return Flow::Continue;
  }
  // The roles as they are now: the robot may have lost its right, a member may have
  // become an admin since the detection.
  const GroupRoles roles = group_roles(fetch_members(ctx, ctx.robot, ev.source), ctx.robot);
  if (roles.robot_is_plain_member) {
    answer(ctx, ev, kRobotNotAdmin);
    return Flow::Continue;
  }
  answer(ctx, ev, kKicking);
  const std::vector<Gbk> items = list_items(content);
  size_t kicked = 0;
  for (const Gbk& account : items) {
    if (is_whitelisted(read_whitelist(ctx, ev.source), account) || roles.protects(account))
      continue;
    if (ctx.host->kick(ctx.robot, ev.source, account) == 1) ++kicked;
  }
  answer(ctx, ev,
         "一键踢出处理完毕\\n共处理[" + std::to_string(items.size()) + "]人\\n成功踢出[" +
             std::to_string(kicked) + "]人");
  saved(ctx, remove_inactive_file(*ctx.files, *file));
  return Flow::Continue;
}

struct WhitelistChange {
  bool add;
  const char* no_number;
  const char* bad_number;
};

Flow change_whitelist(Context& ctx, const Event& ev, const CommandRow&,
                      const WhitelistChange& change) {
  if (!is_decimal_number(ev.source)) return Flow::Continue;
  // The keywords hold no digit: the number is every digit of the message, so a
  // mention code, a number after a space and a number right after the keyword agree.
  const Gbk number = digit_filter(ev.message);
  if (number.empty()) {
    answer(ctx, ev, change.no_number);
    return Flow::Continue;
  }
  if (number.size() > kMaxAccountDigits) {
    answer(ctx, ev, change.bad_number);
    return Flow::Continue;
  }
  const Gbk value = read_whitelist(ctx, ev.source);
  const bool listed = is_whitelisted(value, number);
  if (change.add && listed) {
    answer(ctx, ev, Gbk("该成员已经是白名单成员") + kSeeWhitelist);
  } else if (change.add) {
    if (!write_whitelist(ctx, ev.source, whitelist_add(value, number)))
      answer(ctx, ev, kSaveFailed);
    else
      answer(ctx, ev, "已将成员[" + number + "]加入白名单" + kSeeWhitelist);
  } else if (!listed) {
    answer(ctx, ev, "该成员[" + number + "]不是白名单成员，无需去除" + kSeeWhitelist);
  } else {
    if (!write_whitelist(ctx, ev.source, whitelist_remove(value, number)))
      answer(ctx, ev, kSaveFailed);
    else
      answer(ctx, ev, "已将成员[" + number + "]移除白名单" + kSeeWhitelist);
  }
  return Flow::Continue;
}

constexpr WithForm<WhitelistChange> kAdd{
    change_whitelist,
    {true, "请输入要加入白名单的成员QQ", "请输入正确的QQ号或艾特\\n加白名单+QQ\\n加白名单+@QQ"}};
constexpr WithForm<WhitelistChange> kRemove{
    change_whitelist,
    {false, "请输入要去除白名单的成员QQ", "请输入正确的QQ号或艾特\\n去白名单+QQ\\n去白名单+@QQ"}};

Flow show_whitelist(Context& ctx, const Event& ev, const CommandRow&) {
  if (!is_decimal_number(ev.source)) return Flow::Continue;
  const Gbk value = read_whitelist(ctx, ev.source);
  if (whitelist_entries(value).empty()) {
    answer(ctx, ev, kNoWhitelist);
    return Flow::Continue;
  }
  answer(ctx, ev,
         "本群白名单如下\\n" + whitelist_display(value) +
             "\\n【加白名单+QQ】添加白名单\\n【去白名单+QQ】去除白名单");
  return Flow::Continue;
}

// Mention codes back to back, 31 to a message, the rest in the last one; after each
// message the pump waits while window messages keep being processed.
void mention_run(Context& ctx, const Event& ev, const std::vector<Gbk>& accounts) {
  if (!ctx.host) return;
  Gbk message;
  for (size_t index = 0; index < accounts.size(); ++index) {
    message += "[@" + accounts[index] + "]";
    const bool full = (index + 1) % kMentionsPerMessage == 0;
    if (!full && index + 1 < accounts.size()) continue;
    ctx.host->send_msg(ctx.robot, kGroupMessage, 0, ev.source, ev.actor, message);
    message.clear();
    if (ctx.pump) ctx.pump->wait_ms(kMentionPauseMs);
  }
}

Flow mention_inactive(Context& ctx, const Event& ev, const CommandRow&) {
  const auto file = inactive_file_path(ctx, ev.source);
  if (!file) return Flow::Continue;
  const std::vector<Gbk> listed = list_items(read_inactive_file(*ctx.files, *file));
  if (listed.empty()) {
    answer(ctx, ev, kNoDetectionToMention);
    return Flow::Continue;
  }
  // As the kick run: by the roles as they are now, whatever the file says.
  const GroupRoles roles = group_roles(fetch_members(ctx, ctx.robot, ev.source), ctx.robot);
  std::vector<Gbk> accounts;
  for (const Gbk& account : listed)
    if (!roles.protects(account)) accounts.push_back(account);
  mention_run(ctx, ev, accounts);
  return Flow::Continue;
}

Flow mention_all(Context& ctx, const Event& ev, const CommandRow&) {
  mention_run(ctx, ev, list_items(list_all_members(ctx, ctx.robot, ev.source)));
  return Flow::Continue;
}

constexpr CommandRow kRows[] = {
    {Match::BeginsEnds, "检测", "天未发言", Types::Any, true, "你不是主人！检测失败", detect},
    {Match::Exact, "一键踢出", "", Types::Any, true, "你不是主人！一键踢出失败", kick_inactive},
    {Match::Prefix, "加白名单", "", Types::Any, true, "你不是主人！无法加白名单", kAdd},
    // The refusal of removing is the text of adding, as the users know it.
    {Match::Prefix, "去白名单", "", Types::Any, true, "你不是主人！无法加白名单", kRemove},
    {Match::Exact, "查白名单", "", Types::Any, false, "", show_whitelist},
    {Match::Exact, "艾特死人", "", Types::Any, true, "你不是主人！无法艾特死人", mention_inactive},
    {Match::Exact, "艾特全体", "", Types::Any, true, "你不是主人！无法艾特全体", mention_all},
};

}  // namespace

std::span<const CommandRow> admin_rows() { return kRows; }

}  // namespace hs
