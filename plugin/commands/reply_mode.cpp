#include "commands/reply_mode.h"

#include "frame/config.h"
#include "reply/reply.h"

namespace hs {
namespace {

struct ReplyMode {
  const char* word;  // stored in 基本配置/回复方式
  const char* confirmation;
  int box_index;  // entry of the reply-mode box
};

Flow switch_mode(Context& ctx, const Event& ev, const CommandRow&, const ReplyMode& mode) {
  if (!set_setting(ctx, "基本配置", "回复方式", mode.word)) {
    answer(ctx, ev, kSaveFailed);
    return Flow::Continue;
  }
  answer(ctx, ev, mode.confirmation);  // the answer already goes out in the new mode
  ctx.view.select_reply_mode(mode.box_index);
  return Flow::Continue;
}

constexpr WithForm<ReplyMode> kText{switch_mode, {"文本回复", "幻枢已经切换为文本回复", 0}};
constexpr WithForm<ReplyMode> kCard{switch_mode, {"卡片回复", "幻枢已经切换为卡片回复", 1}};

constexpr CommandRow kRows[] = {
    {Match::Exact, "切换文本", "", Types::GroupOnly, true, "你不是主人，无法切换为文本回复", kText},
    {Match::Exact, "切换卡片", "", Types::GroupOnly, true, "你不是主人，无法切换为卡片回复", kCard},
};

}  // namespace

std::span<const CommandRow> reply_mode_rows() { return kRows; }

}  // namespace hs
