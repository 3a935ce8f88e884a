#include "commands/memes.h"

#include <fstream>

#include "frame/config.h"
#include "frame/text_util.h"
#include "reply/reply.h"
#include "reply/text_tools.h"

namespace hs {
namespace {

constexpr const char* kCollecting = "收集图片";
constexpr const char* kBattle = "开始斗图";

void answer(Context& ctx, const Event& ev, const Gbk& text) {
  reply_configured(ctx, ctx.robot, 2, 0, ev.source, ev.actor, text);
}

bool battle_on(Context& ctx, const Gbk& group) {
  return read_ini(ctx, kGrantsIni, group, "斗图系统") == kBattle;
}

Flow meme_step(Context& ctx, const Event& ev, const CommandRow&) {
  if (battle_on(ctx, ev.source)) {
    auto store = data_path(ctx, kMemeIni);
    const size_t count = ctx.ini->section_count(store);
    if (count == 0) return Flow::Continue;
    const Gbk pick = ctx.ini->section_name(store, ctx.random->below(static_cast<uint32_t>(count)));
    Gbk image = ctx.ini->read(store, pick, "图片");
    // A section without its image has nothing to show.
    if (!image.empty()) reply_text_or_picture(ctx, ctx.robot, 2, 0, ev.source, ev.actor, image);
  } else if (setting(ctx, "基本配置", "斗图系统") == kCollecting) {
    Gbk code = "{" + text_between(ev.message, "{", "}.jpg") + "}.jpg";
    auto store = data_path(ctx, kMemeIni);
    ctx.ini->write(store, std::to_string(ctx.ini->section_count(store) + 1), "图片", code);
  }
  return Flow::Continue;
}

// Replaces the store by an empty file (zero bytes), atomically.
void clear_store(Context& ctx) {
  auto store = data_path(ctx, kMemeIni);
  auto tmp = store;
  tmp += ".tmp";
  { std::ofstream(tmp, std::ios::binary | std::ios::trunc); }
  std::error_code ec;
  std::filesystem::rename(tmp, store, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

bool store_is_empty(Context& ctx) {
  std::error_code ec;
  auto size = std::filesystem::file_size(data_path(ctx, kMemeIni), ec);
  return ec || size == 0;
}

Flow start_collecting(Context& ctx, const Event& ev, const CommandRow&) {
  set_setting(ctx, "基本配置", "斗图系统", kCollecting);
  answer(ctx, ev, "尊敬的主人，已开启收集图片");
  return Flow::Continue;
}

Flow stop_collecting(Context& ctx, const Event& ev, const CommandRow&) {
  set_setting(ctx, "基本配置", "斗图系统", "");
  answer(ctx, ev, "尊敬的主人，已关闭收集图片");
  return Flow::Continue;
}

Flow clear_memes(Context& ctx, const Event& ev, const CommandRow&) {
  set_setting(ctx, "基本配置", "斗图系统", "");
  clear_store(ctx);
  answer(ctx, ev, "尊敬的主人，已清空斗图库");
  return Flow::Continue;
}

Flow start_battle(Context& ctx, const Event& ev, const CommandRow&) {
  if (store_is_empty(ctx)) {
    answer(ctx, ev, "尊敬的主人，当前图库空空如也！请收集图一些片吧\\n发送【收集图片】开始收集");
    return Flow::Continue;
  }
  // Group numbers become section names only when they are decimal numbers.
  if (is_decimal_number(ev.source)) write_ini(ctx, kGrantsIni, ev.source, "斗图系统", kBattle);
  answer(ctx, ev, "尊敬的主人，已开启斗图");
  return Flow::Continue;
}

Flow stop_battle(Context& ctx, const Event& ev, const CommandRow&) {
  if (is_decimal_number(ev.source)) write_ini(ctx, kGrantsIni, ev.source, "斗图系统", "");
  answer(ctx, ev, "尊敬的主人，已关闭斗图");
  return Flow::Continue;
}

Flow show_store(Context& ctx, const Event& ev, const CommandRow&) {
  auto count = ctx.ini->section_count(data_path(ctx, kMemeIni));
  answer(ctx, ev, "当前图库共有" + std::to_string(count) +
                      "张图片\\n发送【开始斗图】开启斗图\\n发送【清空图库】清空图库\\n发送【收集图片】收集图片");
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
