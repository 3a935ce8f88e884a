#include "commands/menus.h"

#include "frame/config.h"
#include "reply/reply.h"

namespace hs {
namespace {

Flow menu_lookup(Context& ctx, const Event& ev, const CommandRow&) {
  auto file = data_path(ctx, kMenuIni);
  for (const auto& keyword : ctx.ini->sections(file)) {
    if (keyword != ev.message) continue;
    reply_text_or_card(ctx, ctx.robot, kGroupMessage, 0, ev.source, ev.actor, ctx.ini->read(file, keyword, "返回"));
    return Flow::EndBlock;
  }
  return Flow::Continue;
}

const CommandRow kMenuRows[] = {{Match::Always, "", "", Types::Any, false, "", menu_lookup}};

}  // namespace

std::span<const CommandRow> menu_rows() { return kMenuRows; }

}  // namespace hs
