// Image search: "搜图" + words asks the engine chosen in 基本配置/搜图 (百度, 搜狗,
// 国搜, 360; anything else is 搜狗) and answers one of the image links of its page,
// picked at random, as an image link code shown as a picture in card mode.
// Needs: Context (web client, random source, settings, replies); the engines' base
// addresses are the 服务 settings 百度搜图, 搜狗搜图, 国搜搜图, 360搜图.
#pragma once
#include "base/gbk.h"
#include "frame/context.h"
#include "web/lookup_task.h"
#include "web/web_lookups.h"

namespace hs {

enum class Engine { Baidu, ChinaSo, So360, Sogou };

// The engine that 基本配置/搜图 names.
Engine chosen_engine(Context& ctx);
// One search: "[" + image link + "]", or "-1" when the page has no image link.
Lookup<Gbk> search_engine(Context& ctx, Engine engine, Gbk query);
// The "搜图" command (group message whose first bytes are "搜图").
LookupTask image_search_command(Context& ctx, Gbk group, Gbk sender, Gbk message,
                                LookupTicket ticket);

}  // namespace hs
