#include "web/music.h"

#include "base/codepage.h"
#include "base/text.h"
#include "frame/config.h"
#include "reply/reply.h"
#include "web/web_util.h"

namespace hs {
namespace {

// Field n (1-based) of a "|"-separated field list: the text between the (n-1)-th "|"
// (or the start) and the n-th; empty when the n-th "|" is missing.
Gbk field(GbkView list, int n) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    size_t bar = find_text(list, "|", start);
    if (bar == GbkView::npos) return {};
    start = bar + 1;
  }
  size_t end = find_text(list, "|", start);
  return end == GbkView::npos ? Gbk() : Gbk(list.substr(start, end - start));
}

// Values of a card are texts inside XML attributes and elements.
Gbk xml_escaped(GbkView text) {
  Gbk out;
  for (size_t i = 0; i < text.size();) {
    size_t n = char_length(text, i);
    GbkView ch = text.substr(i, n);
    if (ch == "&")
      out += "&amp;";
    else if (ch == "<")
      out += "&lt;";
    else if (ch == ">")
      out += "&gt;";
    else if (ch == "\"")
      out += "&quot;";
    else
      out += ch;
    i += n;
  }
  return out;
}

constexpr const char* kMvCard =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\r\n"
    "<msg templateID=\"123\" url=\"【连接】\" serviceID=\"1\" action=\"web\" actiondata=\"\" "
    "a_actiondata=\"\" "
    "i_actiondata=\"\" brief=\"[分享]MV\" flag=\"0\">\r\n"
    "<item layout=\"2\"><picture "
    "cover=\"【图片链接】\"/><title>【内容】</title><summary>【歌手】</summary></item></msg>";

struct Source {
  const char* word;  // value of 基本配置/点歌 that selects it ("" = every other value)
  Lookup<Song> (*lookup)(Context&, Gbk);
  const char* name;      // source name of the share
  const char* icon_key;  // 服务 setting of the source icon; "" = none
};

constexpr Source kQq{"QQ", qq_song, "QQ音乐", ""};
constexpr Source kNetEase{"", netease_song, "网易云音乐", "网易云图标"};

const Source& chosen_source(Context& ctx) {
  return setting(ctx, "基本配置", "点歌") == kQq.word ? kQq : kNetEase;
}

}  // namespace

Lookup<Song> qq_song(Context& ctx, Gbk keyword) {
  Gbk url =
      service_setting(ctx, "QQ音乐搜索") +
      "/fcgi-bin/music_json.fcg?catZhida=10&lossless=0&json=0&w=" + url_encode(keyword) +
      "&num=10&t=0&p=1&utf8=1&g_tk=" + service_setting(ctx, "QQ音乐令牌") +
      "&loginUin=0&hostUin=0&format=jsonp&inCharset=GB2312&outCharset=gb2312&notice=0&platform=yqq"
      "&jsonpCallback=searchJsonCallback&needNewCode=0";
  Gbk answer = body_text(co_await web_fetch(ctx, url));  // GBK already
  Gbk fields = text_between(answer, "{f:\"", "}");
  Song song;
  song.audio = service_setting(ctx, "QQ音乐流") + "/" + field(fields, 1) + ".m4a?fromtag=46";
  Gbk album = field(fields, 23);
  Gbk folders = album.size() >= 2
                    ? album.substr(album.size() - 2, 1) + "/" + album.substr(album.size() - 1)
                    : "/";
  song.cover = service_setting(ctx, "QQ音乐图片") + "/music/photo/mid_album_300/" + folders + "/" +
               album + ".jpg";
  song.title = field(fields, 2);
  song.singer = field(fields, 4);
  co_return song;
}

Lookup<Song> netease_song(Context& ctx, Gbk keyword) {
  Gbk url = service_setting(ctx, "网易云搜索") +
            "/search/get/?src=lofter&type=1&filterDj=true&s=" + url_encode(keyword) +
            "&limit=10&offset=0&callback=loft.w.g.cbFuncSearchMusic";
  Gbk answer = utf8_bytes_to_gbk_text(co_await web_plain_get(ctx, url));
  Gbk songs = text_between(answer, "songs\":[", "]}");
  Song song;
  song.title = text_between(songs, "name\":\"", "\",\"artists");
  song.singer =
      text_between(text_between(songs, "artists\":[", "],\"album\""), "\"name\":\"", "\",\"picUrl");
  song.audio = text_between(songs, "audio\":\"", "\",\"djProgramId");
  song.cover = text_between(songs, "picUrl\":\"", "\"},\"audio");
  co_return song;
}

Lookup<Mv> qq_mv(Context& ctx, Gbk keyword) {
  Gbk url = service_setting(ctx, "QQ音乐MV搜索") +
            "/soso/fcgi-bin/"
            "search_cp?remoteplace=txt.yqq.mv&searchid=137171364177761610&aggr=0&catZhida=1"
            "&lossless=0&sem=1&t=12&p=1&n=28&w=" +
            url_encode(keyword) + "&g_tk=" + service_setting(ctx, "QQ音乐令牌") +
            "&jsonpCallback=searchCallbackmv9322&loginUin=0&hostUin=0&format=jsonp&inCharset=utf8&"
            "outCharset=utf-8"
            "&notice=0&platform=yqq&needNewCode=0";
  Gbk answer = utf8_bytes_to_gbk_text(co_await web_fetch(ctx, url));
  Mv mv;
  mv.title = text_between(answer, "<span class=\\\"c_tx_highlight\\\">", "</span>");
  mv.picture = text_between(answer, "mv_pic_url\":\"", "\",\"play_count\"");
  mv.singer = text_between(answer, "singer_name\":\"", "\",\"singerid\"");
  mv.vid = text_between(answer, "v_id\":\"", "\",\"version\"");
  co_return mv;
}

Gbk mv_card(GbkView page_link, const Mv& mv) {
  // One pass over the template: a value that holds a placeholder stays as it is.
  const Gbk values[] = {xml_escaped(page_link), xml_escaped(mv.picture), xml_escaped(mv.title),
                        xml_escaped(mv.singer)};
  const GbkView holders[] = {"【连接】", "【图片链接】", "【内容】", "【歌手】"};
  GbkView t = kMvCard;
  Gbk out;
  for (size_t i = 0; i < t.size();) {
    bool filled = false;
    for (size_t k = 0; k < 4 && !filled; ++k)
      if (t.substr(i).starts_with(holders[k])) {
        out += values[k];
        i += holders[k].size();
        filled = true;
      }
    if (!filled) {
      size_t n = char_length(t, i);
      out += t.substr(i, n);
      i += n;
    }
  }
  return out;
}

LookupTask song_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket) {
  Gbk keyword = remove_word(remove_word(remove_word(message, "点歌"), " "), "　");
  if (keyword.empty()) {
    co_await ticket.turn();
    mention_reply(ctx, group, sender, "]请输入要点歌内容");
    co_return;
  }
  const Source& source = chosen_source(ctx);
  Song song = co_await source.lookup(ctx, keyword);
  co_await ticket.turn();
  if (song.title.empty()) {
    mention_reply(ctx, group, sender, "]暂未找到【" + keyword + "】的相关歌曲");
    co_return;
  }
  Gbk icon = *source.icon_key ? service_setting(ctx, source.icon_key) : Gbk();
  ctx.host.send_music(ctx.robot, kGroupMessage, group, sender, "[分享]" + song.title, song.first,
                      song.cover, song.audio, song.title, song.singer, source.name, icon);
}

LookupTask mv_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket) {
  Gbk keyword = remove_word(message, "MV");
  if (keyword.empty()) {
    co_await ticket.turn();
    mention_reply(ctx, group, sender, "]请输入要点播的MV内容");
    co_return;
  }
  Mv mv = co_await qq_mv(ctx, keyword);
  co_await ticket.turn();
  if (mv.title.empty()) {
    mention_reply(ctx, group, sender, "]未找到相关MV");
    co_return;
  }
  Gbk page = service_setting(ctx, "QQ音乐页面") + "/w/mv.html?vid=" + mv.vid;
  ctx.host.send_object_msg(ctx.robot, kGroupMessage, group, sender, mv_card(page, mv), 0);
}

}  // namespace hs
