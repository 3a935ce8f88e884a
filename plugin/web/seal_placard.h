// Pictures made by web sites: "印章制作" + text answers a seal carved with the text,
// "举牌" + text a figure holding up a placard with it. Styles, colours and pages are
// drawn from fixed lists with the context's random source.
// Needs: Context (web client, random source, settings, replies); the 服务 settings
// 印章 and 举牌 (the sites' base addresses).
#pragma once
#include "frame/context.h"
#include "base/gbk.h"

namespace hs {

// The seal site's random token: "0." and 15 decimals.
Gbk seal_token(Context& ctx);
// "[" + picture link + "]", or "-1" when nothing could be made.
Gbk make_seal(Context& ctx, GbkView text);
// `page` is the position (1 to 198) of the placard's link on the site's index.
Gbk make_placard(Context& ctx, GbkView text, int page);

// The "印章制作" command (group message whose first bytes are "印章制作").
void seal_command(Context& ctx, const Gbk& group, const Gbk& sender, const Gbk& message);
// The "举牌" command (group message whose first bytes are "举牌").
void placard_command(Context& ctx, const Gbk& group, const Gbk& sender, const Gbk& message);

}  // namespace hs
