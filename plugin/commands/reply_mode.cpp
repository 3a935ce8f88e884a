#include "commands/reply_mode.h"

#include "frame/config.h"
#include "reply/reply.h"

namespace hs {
namespace {

struct ReplyMode {
  const char* word;    // stored in 基本配置/回复方式
  const char* answer;
  int box_index;       // entry of the reply-mode box
};

constexpr ReplyMode kText{"文本回复", "幻枢已经切换为文本回复", 0};
constexpr ReplyMode kCard{"卡片回复", "幻枢已经切换为卡片回复", 1};

Flow switch_mode(Context& ctx, const Event& ev, const CommandRow& row) {
  const auto& mode = *static_cast<const ReplyMode*>(row.data);
  if (!set_setting(ctx, "基本配置", "回复方式", mode.word)) {
    reply_configured(ctx, ctx.robot, 2, 0, ev.source, ev.actor, kSaveFailed);
    return Flow::Continue;
  }
  // The answer already goes out in the new mode.
  reply_configured(ctx, ctx.robot, 2, 0, ev.source, ev.actor, mode.answer);
  if (ctx.view) ctx.view->select_reply_mode(mode.box_index);
  return Flow::Continue;
}

constexpr CommandRow kRows[] = {
    {Match::Exact, "切换文本", "", Types::GroupOnly, true, "你不是主人，无法切换为文本回复", switch_mode, &kText},
    {Match::Exact, "切换卡片", "", Types::GroupOnly, true, "你不是主人，无法切换为卡片回复", switch_mode, &kCard},
};

}  // namespace

std::span<const CommandRow> reply_mode_rows() { return kRows; }

}  // namespace hs
