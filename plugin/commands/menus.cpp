#include "commands/menus.h"

#include "frame/config.h"
#include "reply/reply.h"

namespace hs {
namespace {

Flow menu_lookup(Context& ctx, const Event& ev, const CommandRow&) {
  // A section whose name, as first written, is the message (the index of the parse).
  std::optional<Gbk> reply = read_ini_if_section_named(ctx, kMenuIni, ev.message, "返回");
  if (!reply) return Flow::Continue;
  reply_text_or_card(ctx, ctx.robot, kGroupMessage, 0, ev.source, ev.actor, *reply);
  return Flow::EndBlock;
}

const CommandRow kMenuRows[] = {{Match::Always, "", "", Types::Any, false, "", menu_lookup}};

}  // namespace

std::span<const CommandRow> menu_rows() { return kMenuRows; }

}  // namespace hs
