// Song shares and MV cards. "点歌" + words finds a song on the source chosen in
// 基本配置/点歌 ("QQ" QQ Music, anything else NetEase) and shares it with
// Api_SendMusic; "MV" + words finds a music video on QQ Music and sends it as a card
// with Api_SendObjectMsg. Values are picked out of the services' answers by fixed
// start and end markers.
// Needs: Context (web client, host, settings, replies); the 服务 settings QQ音乐搜索,
// QQ音乐MV搜索, QQ音乐流, QQ音乐图片, QQ音乐页面, QQ音乐令牌, 网易云搜索, 网易云图标.
#pragma once
#include "base/gbk.h"
#include "frame/context.h"
#include "web/lookup_task.h"
#include "web/web_lookups.h"

namespace hs {

// An empty title means nothing was found.
struct Song {
  Gbk first;  // left empty by both lookups
  Gbk cover, audio, title, singer;
  bool operator==(const Song&) const = default;
};

struct Mv {
  Gbk title, picture, singer, vid;
  bool operator==(const Mv&) const = default;
};

Lookup<Song> qq_song(Context& ctx, Gbk keyword);
Lookup<Song> netease_song(Context& ctx, Gbk keyword);
Lookup<Mv> qq_mv(Context& ctx, Gbk keyword);
// The MV card with the page link, picture, title and singer filled in.
Gbk mv_card(GbkView page_link, const Mv& mv);

// The "点歌" command (group message whose first bytes are "点歌").
LookupTask song_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket);
// The "MV" command (group message whose first bytes are "MV").
LookupTask mv_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket);

}  // namespace hs
