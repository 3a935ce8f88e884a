// A handler table of the game's adventure part: with exactly the catalogue's commands of
// the part it compiles; naming a command outside the catalogue (HS_UNKNOWN_COMMAND), or
// leaving one of the part's commands out (HS_MISSING_COMMAND), must not compile.
#include "service/game_play.h"

namespace hs::service {

Gbk played(Play&) { return {}; }

constexpr CommandHandler kHandlers[] = {
    {"开始探险", played}, {"继续探险", played}, {"攻击", played},
    {"逃跑", played},     {"退出探险", played}, {"恢复血量", played},
    {"进入副本", played}, {"寻找怪物", played}, {"退出副本", played},
#ifdef HS_UNKNOWN_COMMAND
    {"攻击魔尊", played}, {"攻击魔王", played},
#elif !defined(HS_MISSING_COMMAND)
    {"攻击魔尊", played},
#endif
};
static_assert(plays_its_part(kHandlers, GamePart::Adventure), "not the catalogue's");

}  // namespace hs::service
