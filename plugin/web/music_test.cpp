#include "web/music.h"

#include "base/codepage.h"
#include "web_test_fixture.h"

namespace hs {
namespace {

using test::Call;
using test::HttpRequest;

// A QQ Music answer (GBK) whose first song has 24 fields: id, title, -, singer, ..., album id (23).
std::string qq_page(const Gbk& title, const Gbk& album = "003abc12") {
  Gbk f = "0039MnYb|" + title + "|1|周杰伦|";
  for (int i = 5; i <= 22; ++i) f += "n" + std::to_string(i) + "|";
  f += album + "|end";
  return "searchJsonCallback({song:{curnum:1,list:[{f:\"" + f + "\"}]}})";
}

// A NetEase answer (UTF-8) shaped as the lofter search answers.
std::string netease_page(const std::string& title_utf8) {
  return "loft.w.g.cbFuncSearchMusic({\"result\":{\"songCount\":1,\"songs\":[{\"id\":1,\"name\":"
         "\"" +
         title_utf8 + "\",\"artists\":[{\"id\":2,\"name\":\"" + gbk_to_utf8("周杰伦") +
         "\",\"picUrl\":null}],\"album\":{\"id\":3,\"name\":\"x\",\"picUrl\":\"http://p/"
         "cover.jpg\"},"
         "\"audio\":\"http://m/1.mp3\",\"djProgramId\":0}]},\"code\":200})";
}

std::string mv_page(const std::string& title_utf8) {
  return "searchCallbackmv9322({\"data\":{\"mv\":{\"list\":[{\"mv_name\":\"<span "
         "class=\\\"c_tx_highlight\\\">" +
         title_utf8 +
         "</span> MV\",\"mv_pic_url\":\"http://p/mv.jpg?a=1\",\"play_count\":1,\"singer_name\":\"" +
         gbk_to_utf8("周杰伦") + "\",\"singerid\":4558,\"v_id\":\"y0012ab\",\"version\":0}]}}})";
}

class MusicTest : public test::WebCommandTest {
 protected:
  MusicTest() { t.set(kConfigIni, "服务", "网易云图标", "http://icons/163.png"); }
  Call music(const Gbk& title, const Gbk& cover, const Gbk& audio, const Gbk& source,
             const Gbk& icon) {
    return {"Api_SendMusic",
            {"10000", "2", "111", "222", "[分享]" + title, "", cover, audio, title, "周杰伦",
             source, icon}};
  }
};

TEST_F(MusicTest, QqSongIsSharedWithItsCoverAndStream) {
  t.set(kConfigIni, "基本配置", "点歌", "QQ");
  struct Case {
    Gbk title;
    Gbk album;
    Gbk cover_tail;
  };
  const Case kCases[] = {
      {"晴天", "003abc12", "/music/photo/mid_album_300/1/2/003abc12.jpg"},
      {"晴天 [Live] ]", "0042", "/music/photo/mid_album_300/4/2/0042.jpg"},
      {"[@10001]夜曲", "7", "/music/photo/mid_album_300///7.jpg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    server.page("/fcgi-bin/music_json.fcg", qq_page(c.title, c.album));
    EXPECT_EQ(run("点歌 晴　天"),
              std::vector<Call>{music(c.title, server.base() + c.cover_tail,
                                      server.base() + "/0039MnYb.m4a?fromtag=46", "QQ音乐", "")});
    EXPECT_EQ(
        server.requests().back().request_line,
        "GET "
        "/fcgi-bin/music_json.fcg?catZhida=10&lossless=0&json=0&w=%E6%99%B4%E5%A4%A9&num=10&t=0&p=1"
        "&utf8=1&g_tk=5381&loginUin=0&hostUin=0&format=jsonp&inCharset=GB2312&outCharset=gb2312&"
        "notice=0"
        "&platform=yqq&jsonpCallback=searchJsonCallback&needNewCode=0 HTTP/1.1");
  }
}

TEST_F(MusicTest, NetEaseSongIsTheDefaultSource) {
  struct Case {
    const char* setting;  // 基本配置/点歌; nullptr leaves it unset
    Gbk title;
  };
  const Case kCases[] = {{nullptr, "晴天"}, {"网易云", "晴天 [Live]"}, {"qq", "晴天[@10001]"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    if (c.setting) t.set(kConfigIni, "基本配置", "点歌", c.setting);
    server.page("/search/get/", netease_page(gbk_to_utf8(c.title)));
    EXPECT_EQ(run("点歌晴天"),
              std::vector<Call>{music(c.title, "http://p/cover.jpg", "http://m/1.mp3", "网易云音乐",
                                      "http://icons/163.png")});
    HttpRequest r = server.requests().back();
    EXPECT_EQ(
        r.request_line,
        "GET /search/get/?src=lofter&type=1&filterDj=true&s=%E6%99%B4%E5%A4%A9&limit=10&offset=0"
        "&callback=loft.w.g.cbFuncSearchMusic HTTP/1.0");
  }
}

TEST_F(MusicTest, SongKeywordEmptyOrNotFound) {
  server.page("/search/get/",
              "loft.w.g.cbFuncSearchMusic({\"result\":{\"songCount\":0},\"code\":200})");
  struct Case {
    const char* message;
    const char* answer;
  };
  const Case kCases[] = {
      {"点歌", "[@222]请输入要点歌内容"},
      {"点歌  　 ", "[@222]请输入要点歌内容"},
      {"点歌 不存在 的歌", "[@222]暂未找到【不存在的歌】的相关歌曲"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.message), std::vector<Call>{text(c.answer)});
  }
  EXPECT_EQ(run(group_message("点歌晴天", 1)), std::vector<Call>{});
}

TEST_F(MusicTest, MvIsSentAsACard) {
  server.page("/soso/fcgi-bin/search_cp", mv_page(gbk_to_utf8("晴天&<雨>")));
  std::string card =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\r\n"
      "<msg templateID=\"123\" url=\"" +
      server.base() +
      "/w/mv.html?vid=y0012ab\" serviceID=\"1\" action=\"web\" "
      "actiondata=\"\" a_actiondata=\"\" i_actiondata=\"\" brief=\"[分享]MV\" flag=\"0\">\r\n"
      "<item layout=\"2\"><picture "
      "cover=\"http://p/mv.jpg?a=1\"/><title>晴天&amp;&lt;雨&gt;</title>"
      "<summary>周杰伦</summary></item></msg>";
  // Card mode or not, the MV goes out as this card.
  for (const char* mode : {"文本回复", "卡片回复"}) {
    SCOPED_TRACE(mode);
    t.set(kConfigIni, "基本配置", "回复方式", mode);
    Call sent{"Api_SendObjectMsg", {"10000", "2", "111", "222", card, "0"}};
    EXPECT_EQ(run("MV 晴天"), std::vector<Call>{sent});
    EXPECT_EQ(
        server.requests().back().request_line,
        "GET "
        "/soso/fcgi-bin/"
        "search_cp?remoteplace=txt.yqq.mv&searchid=137171364177761610&aggr=0&catZhida=1"
        "&lossless=0&sem=1&t=12&p=1&n=28&w=%20%E6%99%B4%E5%A4%A9&g_tk=5381&jsonpCallback="
        "searchCallbackmv9322"
        "&loginUin=0&hostUin=0&format=jsonp&inCharset=utf8&outCharset=utf-8&notice=0&platform=yqq"
        "&needNewCode=0 HTTP/1.1");
  }
}

TEST_F(MusicTest, MvCardValuesAreNotSubstitutedAgain) {
  Mv mv{"【歌手】", "http://p/1.jpg", "周杰伦", "v1"};
  Gbk card = mv_card("http://page", mv);
  EXPECT_NE(card.find("<title>【歌手】</title><summary>周杰伦</summary>"), Gbk::npos) << card;
}

TEST_F(MusicTest, MvKeywordEmptyOrNotFound) {
  server.page("/soso/fcgi-bin/search_cp",
              "searchCallbackmv9322({\"data\":{\"mv\":{\"list\":[]}}})");
  EXPECT_EQ(run("MV"), std::vector<Call>{text("[@222]请输入要点播的MV内容")});
  EXPECT_EQ(run("MV晴天"), std::vector<Call>{text("[@222]未找到相关MV")});
  size_t asked = server.requests().size();
  EXPECT_EQ(run("mv晴天"), std::vector<Call>{});
  EXPECT_EQ(run(group_message("MV晴天", 1)), std::vector<Call>{});
  EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(MusicTest, SourceSwitchesAreForMasters) {
  struct Case {
    const char* message;
    const char* actor;
    const char* answer;
    const char* stored;
  };
  const Case kCases[] = {
      {"切换QQ点歌", "333", "主人！点歌已切换为QQ音乐", "QQ"},
      {"切换网易点歌", "222", "你不是主人！无法切换网易云点歌", "QQ"},
      {"切换网易点歌", "444", "主人！点歌已切换为网易云", "网易云"},
      {"切换QQ点歌", "222", "你不是主人！无法切换QQ点歌", "网易云"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    Event ev = group_message(c.message, 1);
    ev.actor = c.actor;
    EXPECT_EQ(run(ev), std::vector<Call>{text(c.answer, c.actor)});
    EXPECT_EQ(setting(t.ctx, "基本配置", "点歌"), c.stored);
  }
}

}  // namespace
}  // namespace hs
