#include "web/weather_joke.h"

#include "base/codepage.h"
#include "base/text.h"
#include "frame/config.h"
#include "reply/reply.h"
#include "web/web_util.h"

namespace hs {

LookupTask weather_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket) {
  Gbk city = remove_word(message, "天气");
  if (city.empty()) {
    co_await ticket.turn();
    mention_reply(ctx, group, sender, "]请输入要查询天气的地区");
    co_return;
  }
  // The city's GBK bytes go out percent-encoded: the service reads the same bytes,
  // and no text can add keys to the query.
  Gbk url = service_setting(ctx, "天气") + "/xml.php?city=" + percent_bytes(city) +
            "&password=" + service_setting(ctx, "天气密码") + "&day=0";
  Gbk answer = utf8_bytes_to_gbk_text(co_await web_fetch(ctx, url));
  co_await ticket.turn();
  Gbk day = text_between(answer, "<status1>", "</status1>");
  if (day.empty()) {
    mention_reply(ctx, group, sender, "]暂未查询到该地区的天气");
    co_return;
  }
  Gbk night = text_between(answer, "<status2>", "</status2>");
  Gbk day_temp = text_between(answer, "<temperature1>", "</temperature1>");
  Gbk night_temp = text_between(answer, "<temperature2>", "</temperature2>");
  Gbk clothes = text_between(answer, "<chy_shuoming>", "</chy_shuoming>");
  reply_configured(ctx, ctx.robot, kGroupMessage, 0, group, sender,
                   city + "天气情况如下\\n白天：" + day + "|夜晚：" + night + "\\n白天温度：" +
                       day_temp + "摄氏度\\n夜晚温度：" + night_temp + "摄氏度\\n穿衣推荐：" +
                       clothes);
}

LookupTask joke_command(Context& ctx, Gbk group, Gbk sender, Gbk, LookupTicket ticket) {
  Gbk url = service_setting(ctx, "笑话") + "/api.php?key=" + service_setting(ctx, "笑话键") +
            "&appid=" + service_setting(ctx, "笑话应用") + "&msg=%E7%AC%91%E8%AF%9D";
  Gbk answer = utf8_bytes_to_gbk_text(co_await web_fetch(ctx, url));
  co_await ticket.turn();
  Gbk joke = text_between(answer, "\"★", "{br}提示：按分类看笑话请发送");
  reply_configured(ctx, ctx.robot, kGroupMessage, 0, group, sender,
                   replace_all(joke, "{br}", "\\n"));
}

}  // namespace hs
