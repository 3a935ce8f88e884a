// "天气" + city answers today's weather from the weather service; "笑话" answers a
// joke from the joke service. Both answer in the configured reply mode.
// Needs: Context (web client, settings, replies); the 服务 settings 天气, 天气密码,
// 笑话, 笑话键, 笑话应用.
#pragma once
#include "base/gbk.h"
#include "frame/context.h"
#include "web/lookup_task.h"
#include "web/web_lookups.h"

namespace hs {

// The "天气" command (group message whose first bytes are "天气").
LookupTask weather_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket);
// The "笑话" command (group message that is exactly "笑话").
LookupTask joke_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket);

}  // namespace hs
