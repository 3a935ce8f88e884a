// Pictures made by web sites: "印章制作" + text answers a seal carved with the text,
// "举牌" + text a figure holding up a placard with it. Styles, colours and pages are
// drawn from fixed lists with the context's random source.
// Needs: Context (web client, random source, settings, replies); the 服务 settings
// 印章 and 举牌 (the sites' base addresses).
#pragma once
#include "base/gbk.h"
#include "frame/context.h"
#include "web/lookup_task.h"
#include "web/web_lookups.h"

namespace hs {

// The seal site's random token: "0." and 15 decimals.
Gbk seal_token(Context& ctx);
// "[" + picture link + "]", or "-1" when nothing could be made.
Lookup<Gbk> make_seal(Context& ctx, Gbk text);
// `page` is the position (1 to 198) of the placard's link on the site's index.
Lookup<Gbk> make_placard(Context& ctx, Gbk text, int page);

// The "印章制作" command (group message whose first bytes are "印章制作").
LookupTask seal_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket);
// The "举牌" command (group message whose first bytes are "举牌").
LookupTask placard_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket);

}  // namespace hs
