#include "commands/memes.h"

#include "base/text.h"
#include "commands/menu_store.h"
#include "frame/config.h"
#include "reply/reply.h"

namespace hs {
namespace {

constexpr const char* kCollecting = "收集图片";
constexpr const char* kBattle = "开始斗图";

// The confirmation of a change, or the failure text when it was not saved.
void answer_saved(Context& ctx, const Event& ev, bool saved, const Gbk& done) {
  answer(ctx, ev, saved ? done : Gbk(kSaveFailed));
}

bool battle_on(Context& ctx, const Gbk& group) {
  return read_ini(ctx, kGrantsIni, group, "斗图系统") == kBattle;
}

Flow meme_step(Context& ctx, const Event& ev, const CommandRow&) {
  const auto store = data_path(ctx, kMemeIni);
  if (battle_on(ctx, ev.source)) {
    const size_t count = ctx.ini->section_count(store);
    if (count == 0) return Flow::Continue;
    const Gbk pick = ctx.ini->section_name(store, ctx.random->below(static_cast<uint32_t>(count)));
    Gbk image = ctx.ini->read(store, pick, "图片");
    // A section without its image has nothing to show.
    if (!image.empty())
      reply_text_or_picture(ctx, ctx.robot, kGroupMessage, 0, ev.source, ev.actor, image);
  } else if (setting(ctx, "基本配置", "斗图系统") == kCollecting) {
    Gbk code = "{" + text_between(ev.message, "{", "}.jpg") + "}.jpg";
    saved(ctx, ctx.ini->write(store, next_meme_number(ctx), "图片", code));
  }
  return Flow::Continue;
}

// Replaces the store by an empty file (zero bytes), atomically.
bool clear_store(Context& ctx) {
  return saved(ctx, ctx.files->replace(data_path(ctx, kMemeIni), ""));
}

bool store_is_empty(Context& ctx) {
  const FileInfo info = ctx.files->stat(data_path(ctx, kMemeIni));
  return !info.exists || info.size == 0;
}

Flow start_collecting(Context& ctx, const Event& ev, const CommandRow&) {
  answer_saved(ctx, ev, set_setting(ctx, "基本配置", "斗图系统", kCollecting),
               "尊敬的主人，已开启收集图片");
  return Flow::Continue;
}

Flow stop_collecting(Context& ctx, const Event& ev, const CommandRow&) {
  answer_saved(ctx, ev, set_setting(ctx, "基本配置", "斗图系统", ""), "尊敬的主人，已关闭收集图片");
  return Flow::Continue;
}

Flow clear_memes(Context& ctx, const Event& ev, const CommandRow&) {
  const bool cleared = set_setting(ctx, "基本配置", "斗图系统", "") && clear_store(ctx);
  answer_saved(ctx, ev, cleared, "尊敬的主人，已清空斗图库");
  return Flow::Continue;
}

Flow start_battle(Context& ctx, const Event& ev, const CommandRow&) {
  if (store_is_empty(ctx)) {
    answer(ctx, ev, "尊敬的主人，当前图库空空如也！请收集图一些片吧\\n发送【收集图片】开始收集");
    return Flow::Continue;
  }
  // Group numbers become section names only when they are decimal numbers.
  const bool switched =
      !is_decimal_number(ev.source) || write_ini(ctx, kGrantsIni, ev.source, "斗图系统", kBattle);
  answer_saved(ctx, ev, switched, "尊敬的主人，已开启斗图");
  return Flow::Continue;
}

Flow stop_battle(Context& ctx, const Event& ev, const CommandRow&) {
  const bool switched =
      !is_decimal_number(ev.source) || write_ini(ctx, kGrantsIni, ev.source, "斗图系统", "");
  answer_saved(ctx, ev, switched, "尊敬的主人，已关闭斗图");
  return Flow::Continue;
}

Flow show_store(Context& ctx, const Event& ev, const CommandRow&) {
  auto count = ctx.ini->section_count(data_path(ctx, kMemeIni));
  answer(ctx, ev,
         "当前图库共有" + std::to_string(count) +
             "张图片\\n发送【开始斗图】开启斗图\\n发送【清空图库】清空图库\\n发送【收集图片】收集图"
             "片");
  return Flow::Continue;
}

constexpr Types G = Types::GroupOnly;
const CommandRow kStepRows[] = {{Match::Contains, "}.jpg", "", G, false, "", meme_step}};
const CommandRow kCommandRows[] = {
    {Match::Exact, "收集图片", "", G, true, "你不是主人！无法开启收集图片", start_collecting},
    {Match::Exact, "关闭收集", "", G, true, "你不是主人！无法关闭收集图片", stop_collecting},
    {Match::Exact, "清空图库", "", G, true, "你不是主人！清空都图库失败", clear_memes},
    {Match::Exact, "开始斗图", "", G, true, "你不是主人！无法开启斗图", start_battle},
    {Match::Exact, "关闭斗图", "", G, true, "你不是主人，无法关闭斗图", stop_battle},
    {Match::Exact, "查看图库", "", G, false, "", show_store},
};

}  // namespace

std::span<const CommandRow> meme_step_rows() { return kStepRows; }
std::span<const CommandRow> meme_command_rows() { return kCommandRows; }

}  // namespace hs
