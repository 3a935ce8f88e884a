#include "web/image_search.h"

#include "base/pattern.h"
#include "base/text.h"
#include "frame/config.h"
#include "reply/reply.h"
#include "web/url_parts.h"
#include "web/web_util.h"

namespace hs {
namespace {

struct EngineSpec {
  Engine engine;
  const char* word;      // value of 基本配置/搜图
  const char* base_key;  // 服务 setting of the base address
  const char* path;
  const char* query;     // followed by the encoded words
  const char* tail;      // fixed keys after the words; 【主机】 is the engine's host name
  const char* pattern;   // group 1 is the image link
  const char* header;    // first line of the answer
  bool escaped_slashes;  // the page writes "/" as "\/"
};

constexpr EngineSpec kEngines[] = {
    {Engine::Baidu, "百度", "百度搜图", "/i", "tn=baiduimage&word=", "", "objURL\":\"(.*?)\",",
     "百度搜图如下\\n", false},
    {Engine::ChinaSo, "国搜", "国搜搜图", "/so", "q=", "", "\"url\":\"(.*?)\"", "国搜搜图如下\\n",
     true},
    {Engine::So360, "360", "360搜图", "/i", "src=360pic_strong&q=", "", "\"thumb\":\"(.*?)\"",
     "360搜图如下\\n", true},
    {Engine::Sogou, "搜狗", "搜狗搜图", "/pics",
     "query=", "&di=2&_asf=【主机】&w=05009900&sut=2392&sst0=1484574219697",
     "\"thumbUrl\":\"(.*?)\"", "搜狗搜图如下\\n", false},
};

const EngineSpec& engine_row_of(Engine engine) {
  for (const auto& entry : kEngines)
    if (entry.engine == engine) return entry;
  return kEngines[3];
}

}  // namespace

Engine chosen_engine(Context& ctx) {
  Gbk word = setting(ctx, "基本配置", "搜图");
  for (const auto& entry : kEngines)
    if (word == entry.word) return entry.engine;
  return Engine::Sogou;
}

Lookup<Gbk> search_engine(Context& ctx, Engine engine, Gbk query) {
  const EngineSpec& engine_row = engine_row_of(engine);
  Gbk base = service_setting(ctx, engine_row.base_key);
  Gbk url = base + engine_row.path + "?" + engine_row.query + url_encode(query) +
            replace_all(engine_row.tail, "【主机】", url_host(base));
  const Gbk page = body_text(co_await web_fetch(ctx, url));
  Pattern links;
  if (!links.prepare(engine_row.pattern, page)) co_return Gbk("-1");
  int pick = static_cast<int>(random_below(ctx, static_cast<uint32_t>(links.match_count()))) + 1;
  Gbk link = links.sub_match_text(pick, 1);
  if (engine_row.escaped_slashes) link = replace_all(link, "\\/", "/");
  co_return "[" + link + "]";
}

LookupTask image_search_command(Context& ctx, Gbk group, Gbk sender, Gbk message,
                                LookupTicket ticket) {
  Gbk query = remove_word(message, "搜图");
  if (query.empty()) {
    co_await ticket.turn();
    reply_configured(ctx, ctx.robot, kGroupMessage, 0, group, sender, "搜图失败，请输入搜图内容");
    co_return;
  }
  Engine engine = chosen_engine(ctx);
  Gbk code = co_await search_engine(ctx, engine, query);
  co_await ticket.turn();
  Gbk answer = code == "-1" ? "未找到[" + query + "]相关图片" : engine_row_of(engine).header + code;
  reply_text_or_picture(ctx, ctx.robot, kGroupMessage, 0, group, sender, answer);
}

}  // namespace hs
