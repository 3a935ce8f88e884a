#include "web/seal_placard.h"

#include <cmath>
#include <cstdio>

#include "base/codepage.h"
#include "base/pattern.h"
#include "base/text.h"
#include "frame/config.h"
#include "reply/reply.h"
#include "web/url_parts.h"
#include "web/web_util.h"

namespace hs {
namespace {

constexpr const char* kSealStyles =
    "614|613|611|610|608|595|592|591|590|589|588|587|586|585|584|581|579|578|575|574|572|566|565|"
    "562|559|554|";
constexpr const char* kPlacardColours =
    "#FF1493|#DC143C|#C71585|#4B0082|#8A2BE2|#0000FF|#2E8B57|#FFA500|#FF0000|#006400|#00BFFF|"
    "#FF1493|#DC143C|#C71585|#4B0082|#8A2BE2|#0000FF|#2E8B57|#FFA500|#FF0000|#006400|#00BFFF|";
constexpr const char* kPlacardStyles =
    "59q|59r|59s|59u|59v|59y|59z|590|593|58N|58O|58S|58T|58W|58X|58Y|58a|580|58b|58c|58d|583|584|"
    "585|586|58i|"
    "588|589|57a|55P|55Q|55W|55X|55Y|55Z|54E|54F|54G|54H|54J|54K|54L|54M|54Q|54R|54U|54V|53M|53V|"
    "53Y|53Z|57C|"
    "57D|57E|57F|57G|57H|57I|57J|57K|57L|57M|57N|59a|59b|59c|59d|59e|59f|59g|59h|59i|59j|60u|60w|"
    "59l|59m|59o|"
    "59t|598|581|582|58f|58g|58h|587|58j|58k|57b|57c|58m|57d|57e|57f|58p|58q|57h|58t|57k|58w|58x|"
    "58y|58z|56o|"
    "56q|56r|56s|56u|56w|56x|560|564|565|566|56a|56b|56c|56d|56e|56f|56g|56h|56i|56k|56m|562|55b|"
    "55e|52e|58l|"
    "57l|57n|57o|57p|57q|57w|57x|57y|57z|57R|60y|58e|57O|57S|57V|57W|57Z|571|573|575|576|577|578|"
    "54E|55a";
constexpr const char* kPlacardNumbers =
    "330|329|331|0|2|4|9|13|14|15|18|19|20|23|24|25|313|1|3|10|11|12|301|302|303|304|305|306|307|"
    "308|309|310|"
    "311|317|384|5|6|7|8|16|17|21|22|312|342|343|344|345|346|347|348|355|356|357|358|359|360|363|"
    "364|365|367|"
    "368|369|375|378|380|385|386|387|388|389|390|391|392|393|394|395|396|397|398|399|314|315|316|"
    "318|319|320|"
    "321|322|323|324|325|326|327|328|332|333|334|335|336|337|338|339|340|341|349|350|351|352|353|"
    "354|361|362|"
    "366|370|371|372|373|374|376|377|379|381|382|383|";

constexpr int kPlacardPages = 198;

// What a field of the placard form holds.
enum class Value { Fixed, Content, SiteName, SiteDomain, PageId, Colour, Style, Number };
struct FormField {
  const char* key;
  Value value;
  const char* fixed = "";
};

// The page asks for its text ("输入") and has a ninth field.
constexpr FormField kInputWithId9[] = {
    {"id", Value::Content},
    {"id1609", Value::SiteName},
    {"id1608", Value::SiteDomain},
    {"id1", Value::PageId},
    {"id2", Value::Fixed, "%23FFFF00"},
    {"id3", Value::Fixed, "%23FFFF00"},
    {"id4", Value::Colour},
    {"idi", Value::SiteName},
    {"id5", Value::Fixed, "318"},
    {"id7", Value::Fixed, "55Z"},
    {"id8", Value::Fixed},
    {"id9", Value::Fixed, "12345"},
    {"id10", Value::Fixed, "0"},
    {"id11", Value::Fixed},
    {"id12", Value::Fixed},
};
// The page asks for its text without a ninth field.
constexpr FormField kInput[] = {
    {"id", Value::Content},     {"id1609", Value::SiteName}, {"id1608", Value::SiteDomain},
    {"id1", Value::PageId},     {"id2", Value::Number},      {"id3", Value::Style},
    {"id4", Value::Colour},     {"idi", Value::SiteName},    {"id5", Value::Colour},
    {"id6", Value::Fixed, "1"},
};
// Any other page: the text goes in id7.
constexpr FormField kOther[] = {
    {"id", Value::Fixed, "55Z"},
    {"id1609", Value::SiteName},
    {"id1608", Value::SiteDomain},
    {"id1", Value::PageId},
    {"id2", Value::Fixed, "%230D05FF"},
    {"id3", Value::Colour},
    {"id4", Value::Fixed, "%230D05FF"},
    {"idi", Value::SiteName},
    {"id5", Value::Fixed, "318"},
    {"id7", Value::Content},
    {"id8", Value::Fixed},
    {"id9", Value::Fixed, "12345"},
    {"id10", Value::Fixed, "0"},
    {"id11", Value::Fixed},
    {"id12", Value::Fixed},
};

struct PlacardValues {
  std::string content, site_name, site_domain, page_id, colour, style, number;
};

std::string form_body(std::span<const FormField> fields, const PlacardValues& values) {
  std::string body;
  for (const FormField& field : fields) {
    if (!body.empty()) body += '&';
    body += field.key;
    body += '=';
    switch (field.value) {
      case Value::Fixed:
        body += field.fixed;
        break;
      case Value::Content:
        body += values.content;
        break;
      case Value::SiteName:
        body += values.site_name;
        break;
      case Value::SiteDomain:
        body += values.site_domain;
        break;
      case Value::PageId:
        body += values.page_id;
        break;
      case Value::Colour:
        body += values.colour;
        break;
      case Value::Style:
        body += values.style;
        break;
      case Value::Number:
        body += values.number;
        break;
    }
  }
  return body;
}

// The site's own identifiers, from its host: the domain with "_" for "." and the
// name before the last label ("www.site.com" gives "www_site_com" and "site").
void site_identifiers(GbkView base, PlacardValues& values) {
  Gbk host = url_host(base);
  values.site_domain = replace_all(host, ".", "_");
  std::vector<Gbk> labels = split(host, ".");
  values.site_name = labels.size() >= 2 ? labels[labels.size() - 2] : host;
}

}  // namespace

Gbk seal_token(Context& ctx) {
  double u = ctx.random.unit();
  long long digits = std::llround(u * 1e15);
  if (digits < 0) digits = 0;
  if (digits > 999999999999999LL) digits = 999999999999999LL;
  char token[24];
  std::snprintf(token, sizeof token, "0.%015lld", digits);
  return token;
}

Lookup<Gbk> make_seal(Context& ctx, Gbk text) {
  Gbk base = service_setting(ctx, "印章");
  Gbk style = random_entry(ctx, kSealStyles);
  Gbk url = base + "/aosbegin.php?text=" + url_encode(text) + "&id=" + style +
            "&signsize=90&rnd=" + seal_token(ctx);
  Gbk answer = utf8_to_gbk(body_text(co_await web_fetch(ctx, url)));
  Pattern picture;
  if (!picture.prepare("<outputimg>.(.*?)</outputimg>", answer)) co_return Gbk("-1");
  co_return "[" + base + picture.sub_match_text(1, 1) + "]";
}

Lookup<Gbk> make_placard(Context& ctx, Gbk text, int page) {
  Gbk base = service_setting(ctx, "举牌");
  Gbk index = utf8_bytes_to_gbk_text(co_await web_fetch(ctx, base + "/p/"));
  Pattern links;
  links.prepare("、<a href=\"([0-9]{1,3})\\.htm\"", index);
  if (page < 1 || page > links.match_count()) co_return Gbk("-1");
  PlacardValues values;
  values.page_id = links.sub_match_text(page, 1);
  Gbk form_page =
      utf8_bytes_to_gbk_text(co_await web_plain_get(ctx, base + "/p/" + values.page_id + ".htm"));
  values.colour = gbk_to_utf8(random_entry(ctx, kPlacardColours));
  values.style = random_entry(ctx, kPlacardStyles);
  values.number = random_entry(ctx, kPlacardNumbers);
  Gbk target = text_between(form_page, "zhenbi('", "'");
  // The text is percent-encoded, so no text can add or change fields of the form.
  values.content = url_encode(text);
  site_identifiers(base, values);
  std::span<const FormField> fields =
      !contains_text(form_page, "输入") ? std::span<const FormField>(kOther)
      : contains_text(form_page, "id9") ? std::span<const FormField>(kInputWithId9)
                                        : std::span<const FormField>(kInput);
  Gbk answer = utf8_bytes_to_gbk_text(
      co_await web_fetch(ctx, base + "/p/" + target, kWebPost, form_body(fields, values)));
  Gbk path = text_between(answer, "..", "\"");
  // An answer without a picture path made no placard.
  co_return path.empty() ? Gbk("-1") : "[" + base + path + "]";
}

LookupTask seal_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket) {
  Gbk text = remove_word(message, "印章制作");
  if (text.empty()) {
    co_await ticket.turn();
    mention_reply(ctx, group, sender, "]印章制作，请输入印章制作内容");
    co_return;
  }
  Gbk code = co_await make_seal(ctx, text);
  co_await ticket.turn();
  reply_text_or_picture(ctx, ctx.robot, kGroupMessage, 0, group, sender,
                        code == "-1" ? Gbk("印章制作失败，请重新尝试") : "印章制作成功\\n" + code);
}

LookupTask placard_command(Context& ctx, Gbk group, Gbk sender, Gbk message, LookupTicket ticket) {
  Gbk text = remove_word(message, "举牌");
  if (text.empty()) {
    co_await ticket.turn();
    mention_reply(ctx, group, sender, "]举牌失败，请输入举牌内容");
    co_return;
  }
  int page = static_cast<int>(random_below(ctx, kPlacardPages)) + 1;
  Gbk code = co_await make_placard(ctx, text, page);
  co_await ticket.turn();
  reply_text_or_picture(
      ctx, ctx.robot, kGroupMessage, 0, group, sender,
      code == "-1" ? "[@" + sender + "]举牌失败，请重新尝试" : "举牌成功\\n" + code);
}

}  // namespace hs
