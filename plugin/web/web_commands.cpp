#include "web/web_commands.h"

#include "frame/config.h"
#include "reply/reply.h"
#include "web/image_search.h"
#include "web/music.h"
#include "web/seal_placard.h"
#include "web/weather_joke.h"
#include "web/web_lookups.h"

namespace hs {
namespace {

// A master switch: the word written to 基本配置/<key> and the confirmation.
struct Switch {
  const char* key;
  const char* word;
  const char* confirmation;
};

Flow switch_source(Context& ctx, const Event& ev, const CommandRow&, const Switch& change) {
  const bool switched = set_setting(ctx, "基本配置", change.key, change.word);
  answer(ctx, ev, switched ? change.confirmation : Gbk(kSaveFailed));
  return Flow::Continue;
}

constexpr WithForm<Switch> kBaidu{switch_source, {"搜图", "百度", "主人！搜图已切换为百度搜图"}};
constexpr WithForm<Switch> kSogou{switch_source, {"搜图", "搜狗", "主人！搜图已切换为搜狗搜图"}};
constexpr WithForm<Switch> kChinaSo{switch_source, {"搜图", "国搜", "主人！搜图已切换为国搜搜图"}};
constexpr WithForm<Switch> k360{switch_source, {"搜图", "360", "主人！搜图已切换为360搜图"}};
constexpr WithForm<Switch> kQqSongs{switch_source, {"点歌", "QQ", "主人！点歌已切换为QQ音乐"}};
constexpr WithForm<Switch> kNetEaseSongs{switch_source,
                                         {"点歌", "网易云", "主人！点歌已切换为网易云"}};

// A web command: it takes the group, the sender and the whole message, and runs
// until its lookups are answered, holding its ticket.
struct Command {
  LookupTask (*run)(Context&, Gbk group, Gbk sender, Gbk message, LookupTicket ticket);
};

// The answers of a web command that is not admitted, mentioning the sender.
constexpr const char* kMemberBusy = "]你的上一个查询还没有结束，请稍候";
constexpr const char* kAllBusy = "]现在查询的人太多了，请稍后再试";

Flow run_command(Context& ctx, const Event& ev, const CommandRow&, const Command& command) {
  if (!ctx.lookups) {
    command.run(ctx, ev.source, ev.actor, ev.message, LookupTicket());
    return Flow::Continue;
  }
  WebLookups::Admitted admitted = ctx.lookups->admit(ev.source, ev.actor);
  switch (admitted.admission) {
    case Admission::Admitted:
      command.run(ctx, ev.source, ev.actor, ev.message, std::move(admitted.ticket));
      break;
    case Admission::MemberBusy:
      mention_reply(ctx, ev.source, ev.actor, kMemberBusy);
      break;
    case Admission::AllBusy:
      mention_reply(ctx, ev.source, ev.actor, kAllBusy);
      break;
  }
  return Flow::Continue;
}

constexpr WithForm<Command> kImageSearch{run_command, {image_search_command}};
constexpr WithForm<Command> kSeal{run_command, {seal_command}};
constexpr WithForm<Command> kPlacard{run_command, {placard_command}};
constexpr WithForm<Command> kWeather{run_command, {weather_command}};
constexpr WithForm<Command> kSong{run_command, {song_command}};
constexpr WithForm<Command> kMv{run_command, {mv_command}};
constexpr WithForm<Command> kJoke{run_command, {joke_command}};

constexpr CommandRow kSwitchRows[] = {
    {Match::Exact, "切换百度搜图", "", Types::Any, true, "你不是主人！无法切换百度搜图", kBaidu},
    {Match::Exact, "切换搜狗搜图", "", Types::Any, true, "你不是主人！无法切换搜狗搜图", kSogou},
    {Match::Exact, "切换国搜搜图", "", Types::Any, true, "你不是主人！无法切换国搜搜图", kChinaSo},
    {Match::Exact, "切换360搜图", "", Types::Any, true, "你不是主人！无法切换360搜图", k360},
    {Match::Exact, "切换QQ点歌", "", Types::Any, true, "你不是主人！无法切换QQ点歌", kQqSongs},
    {Match::Exact, "切换网易点歌", "", Types::Any, true, "你不是主人！无法切换网易云点歌",
     kNetEaseSongs},
};

constexpr CommandRow kSearchRows[] = {
    {Match::Prefix, "搜图", "", Types::GroupOnly, false, "", kImageSearch},
    {Match::Prefix, "印章制作", "", Types::GroupOnly, false, "", kSeal},
    {Match::Prefix, "举牌", "", Types::GroupOnly, false, "", kPlacard},
};

constexpr CommandRow kWeatherJokeRows[] = {
    {Match::Prefix, "天气", "", Types::GroupOnly, false, "", kWeather},
    {Match::Exact, "笑话", "", Types::GroupOnly, false, "", kJoke},
};

constexpr CommandRow kSongRows[] = {
    {Match::Prefix, "点歌", "", Types::GroupOnly, false, "", kSong},
};

constexpr CommandRow kMvRows[] = {
    {Match::Prefix, "MV", "", Types::GroupOnly, false, "", kMv},
};

}  // namespace

std::span<const CommandRow> web_switch_rows() { return kSwitchRows; }
std::span<const CommandRow> web_search_rows() { return kSearchRows; }
std::span<const CommandRow> web_weather_joke_rows() { return kWeatherJokeRows; }
std::span<const CommandRow> web_song_rows() { return kSongRows; }
std::span<const CommandRow> web_mv_rows() { return kMvRows; }

}  // namespace hs
