// The router end to end through the real host and plug-in with real INI files: the
// private grant command, invitations with and without a grant, the amount notice and
// a private detection command answered as a group message, and hand edits of the data
// files between two events of one session.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

// config.ini as GBK bytes (narrow literals are GBK).
const char kConfig[] =
    "[基本配置]\r\n机器人QQ=10000\r\n主人QQ=111|222\r\n回复方式=文本回复\r\n"
    "[授权配置]\r\n主人=555\r\n被邀请进群=同意\r\n自动授权天数=3\r\n免费授权次数=1\r\n通知=真\r\n"
    "机器人进群提示=到期【到期时间】，共【自动授权天数】天\r\n";

struct RoutingHost : ::testing::Test {
  ScriptHost host;
  RoutingHost() {
    host.write_file(u8"幻枢/config.ini", kConfig);
    host.start();
    host.call("info");
  }
  std::string grants_file() const {
    std::ifstream in(host.data_dir() / u8"群授权.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

Json result(int n) { return Json{{"result", n}}; }
Json send_msg(const char8_t* robot, int type, const char8_t* group, const char8_t* account,
              const std::string& text) {
  return api_line("Api_SendMsg",
                  Json::array({utf8(robot), type, 0, utf8(group), utf8(account), text}));
}

TEST_F(RoutingHost, PrivateGrantCommandWritesTheGrantAndAnswersPrivately) {
  auto lines = host.event(
      {{"type", 1}, {"source", "555"}, {"actor", "555"}, {"message", utf8(u8"授权123456*30")}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], result(1));
  const auto& args = lines[0]["args"];
  ASSERT_EQ(lines[0]["api"], "Api_SendMsg");
  EXPECT_EQ(args[0], "10000");
  EXPECT_EQ(args[1], 1);
  EXPECT_EQ(args[3], "555");
  EXPECT_EQ(args[4], "555");
  const std::string text = args[5];
  const std::string head = utf8(u8"已为群[123456]授权30天\\n到期时间：");
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  const std::string end = text.substr(head.size());
  EXPECT_TRUE(std::regex_match(end, std::regex(utf8(u8"[0-9]{4}年[0-9]{1,2}月[0-9]{1,2}日.*"))))
      << end;

  // The file holds the same end, as GBK bytes.
  const std::string file = grants_file();
  EXPECT_NE(file.find("[123456]\r\n"), std::string::npos);
  EXPECT_NE(file.find("开关=开\r\n"), std::string::npos);

  // Someone else's grant command is not answered.
  EXPECT_EQ(
      host.event(
          {{"type", 1}, {"source", "9"}, {"actor", "9"}, {"message", utf8(u8"授权123456*30")}}),
      std::vector<Json>{result(1)});
}

TEST_F(RoutingHost, InvitationGrantsOnceThenHitsTheFreeGrantLimit) {
  auto first = host.event({{"type", 2003}, {"source", "777"}, {"actor", "888"}});
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0]["api"], "Api_SendMsg");
  EXPECT_EQ(first[0]["args"][3], "777");
  const std::string notice = first[0]["args"][5];
  EXPECT_TRUE(std::regex_match(notice, std::regex(utf8(u8"到期[0-9]{4}年.*，共3天")))) << notice;
  EXPECT_EQ(first[1], send_msg(u8"10000", 1, u8"555", u8"555", utf8(u8"我被[888]邀请进群777")));
  EXPECT_EQ(first[2], result(10));

  EXPECT_EQ(
      host.event({{"type", 2003}, {"source", "777"}, {"actor", "888"}}),
      (std::vector<Json>{send_msg(u8"10000", 1, u8"555", u8"555",
                                  utf8(u8"我被[888]邀请进群777\\n因该群免费授权次数上限,将不授权")),
                         result(10)}));
}

TEST_F(RoutingHost, AmountNoticeIsWrittenInCapitals) {
  EXPECT_EQ(host.event({{"type", 80001},
                        {"source", "42"},
                        {"actor", "43"},
                        {"message", "1234.56"},
                        {"extra", "x"}}),
            (std::vector<Json>{send_msg(u8"10000", 1, u8"42", u8"43",
                                        utf8(u8"壹仟贰佰叁拾肆元伍角陆分 附加信息:x")),
                               result(1)}));
}

TEST_F(RoutingHost, PrivateDetectionIsAnsweredAsAGroupMessage) {
  host.send(
      {{"host",
        {{"members",
          {{"777",
            R"({"last_speak_time":100,"uin":11111},{"last_speak_time":2000000000,"uin":22222})"}}}}}});
  auto lines = host.event(
      {{"type", 1}, {"source", "777"}, {"actor", "111"}, {"message", utf8(u8"检测7天未发言")}});
  EXPECT_EQ(lines, (std::vector<Json>{
                       send_msg(u8"10000", 2, u8"777", u8"111", utf8(u8"死人检测中，请稍等")),
                       api_line("Api_GetGroupMemberA", Json::array({"10000", "777"})),
                       send_msg(u8"10000", 2, u8"777", u8"111",
                                utf8(u8"7天未发言检测完毕\\n未发言人数：1\\n如需踢出发送【一键踢出"
                                     u8"】\\n如需艾特发送【艾特死人】"
                                     u8"\\nPs：使用该功能需要主人权限")),
                       result(1)}));
  EXPECT_TRUE(std::filesystem::exists(host.data_dir() / u8"777死人检测.ini"));
}

TEST_F(RoutingHost, GroupMessagesWaitForTheLink) {
  // The window was never opened, so the link is down: the gate stops group messages,
  // while the plug-in switch commands still answer.
  EXPECT_EQ(
      host.event({{"type", 2}, {"source", "777"}, {"actor", "111"}, {"message", utf8(u8"签到")}}),
      std::vector<Json>{result(2)});
  EXPECT_EQ(
      host.event(
          {{"type", 2}, {"source", "777"}, {"actor", "111"}, {"message", utf8(u8"幻枢插件开")}}),
      (std::vector<Json>{send_msg(u8"10000", 2, u8"777", u8"111", utf8(u8"幻枢插件已经开启")),
                         result(2)}));
}

// Another process edits 菜单.ini or config.ini while the host waits for its next input
// line: the event after the edit answers from the edited file, though the files were
// read and found quiet at the events before.
TEST_F(RoutingHost, AHandEditBetweenTwoEventsIsSeenAtTheSecond) {
  const fs::path menus = host.data_dir() / u8"菜单.ini";
  const fs::path config = host.data_dir() / u8"config.ini";
  auto put = [](const fs::path& file, const std::string& gbk) {
    const fs::path text = file.native() + ".src";
    std::ofstream(text, std::ios::binary) << gbk;
    // The second writer: a shell that rewrites the file in place, as an editor saving it.
    const std::string command = "cat '" + text.native() + "' > '" + file.native() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove(text);
  };
  auto age = [](const fs::path& file) {  // not edited lately: no second look for that
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  auto ask = [&] {
    auto lines =
        host.event({{"type", 1}, {"source", "42"}, {"actor", "42"}, {"message", utf8(u8"菜单")}});
    return lines.size() == 2 ? lines[0] : Json(lines);
  };
  auto text_answer = [](const char8_t* text) {
    return send_msg(u8"10000", 2, u8"42", u8"42", utf8(text));
  };
  put(menus, "[菜单]\r\n返回=第一版\r\n");
  age(menus);
  age(config);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ask(), text_answer(u8"第一版")) << i;

  put(menus, "[菜单]\r\n返回=第二版\r\n");
  EXPECT_EQ(ask(), text_answer(u8"第二版"));
  EXPECT_EQ(ask(), text_answer(u8"第二版"));
  age(menus);
  EXPECT_EQ(ask(), text_answer(u8"第二版"));

  // Replaced by a rename, as a writer that saves atomically does.
  std::ofstream(host.data_dir() / "menu.tmp", std::ios::binary) << "[菜单]\r\n返回=第三版\r\n";
  ASSERT_EQ(
      std::system(("mv '" + (host.data_dir() / "menu.tmp").native() + "' '" + menus.native() + "'")
                      .c_str()),
      0);
  EXPECT_EQ(ask(), text_answer(u8"第三版"));

  // A setting: the reply mode set to cards by hand, the next answer is a card.
  std::string edited(kConfig);
  edited.replace(edited.find("文本回复"), std::string("文本回复").size(), "卡片回复");
  put(config, edited);
  const Json card = ask();
  EXPECT_EQ(card.value("api", ""), "Api_SendObjectMsg") << card.dump();
}

}  // namespace
}  // namespace hs::test
