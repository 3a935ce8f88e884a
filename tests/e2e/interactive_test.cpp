// The interactive mode end to end: Core.exe in a fresh run directory prepares its data
// folder, starts the reference game service on loopback, opens the plug-in's window and
// the chat window, types "签到" as the demo member, shows the service's answer in the
// chat (its transcript rows on standard error), saves the pictures and exits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <algorithm>
#include <set>

#include "base/ini_file.h"
#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

class ShotDir {
 public:
  ShotDir() {
    std::string templ = (fs::temp_directory_path() / "hs-shots-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
  }
  ~ShotDir() { fs::remove_all(dir_); }
  fs::path base() const { return dir_ / "demo"; }

 private:
  fs::path dir_;
};

// The standard error lines that are JSON objects holding `key`.
std::vector<Json> objects_with(const ScriptHost& host, const char* key) {
  std::vector<Json> out;
  for (const auto& line : host.stderr_lines()) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.contains(key)) out.push_back(j[key]);
  }
  return out;
}

Json chat(const char* from, const char* kind, const std::string& account,
          std::vector<std::string> lines) {
  return {{"from", from},
          {"kind", kind},
          {"type", 2},
          {"group", "20002"},
          {"account", account},
          {"lines", lines},
          {"pictures", Json::array()},
          {"links", Json::array()}};
}

// A picture worth looking at: a window's size and more than a few colours.
void expect_picture(const fs::path& png, int min_width, int min_height) {
  QImage image(QString::fromStdString(png.string()));
  ASSERT_FALSE(image.isNull()) << png;
  EXPECT_GE(image.width(), min_width) << png;
  EXPECT_GE(image.height(), min_height) << png;
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 20u) << png;
}

TEST(Interactive, SignInTypedInTheChatComesBackFromTheServiceInTheReplyMode) {
  struct Case {
    const char* name;
    std::string config;  // config.ini as the operator left it ("" = none: the demo's)
    const char* kind;
    std::vector<std::string> answer;
  };
  const Case kCases[] = {
      {"the demo's settings: a card",
       "",
       "card",
       {utf8(u8"演示成员签到成功！获得100幻币"), utf8(u8"当前幻币：100")}},
      {"the operator's text mode",
       "[基本配置]\r\n机器人QQ=10000\r\n回复方式=文本回复\r\n",
       "text",
       {utf8(u8"@演示成员签到成功！获得100幻币"), utf8(u8"当前幻币：100")}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ShotDir shots;
    ScriptHost host({.data_dir = false,
                     .args = {"--screenshot", shots.base().string(), "--say", utf8(u8"签到")}});
    if (!c.config.empty()) host.write_file(u8"幻枢/config.ini", c.config);
    host.start();
    ASSERT_EQ(host.wait_exit(60s), 0);

    // The service listened on loopback, and the plug-in was pointed at it.
    const auto services = objects_with(host, "service");
    ASSERT_EQ(services.size(), 1u);
    const std::string address = services[0]["listening"];
    ASSERT_TRUE(address.starts_with("127.0.0.1:"));
    PosixFiles ini_files;
    IniStore ini{ini_files};
    EXPECT_EQ("127.0.0.1:" + ini.read(host.data_dir() / u8"config.ini", "服务", "端口"), address);
    EXPECT_TRUE(fs::exists(host.data_dir() / u8"game-service.db"));

    // The member's words, then the robot's answer, in the chat.
    const auto chats = objects_with(host, "chat");
    const Json said = chat("member", "text", "10001", {utf8(u8"签到")});
    const Json answer = chat("robot", c.kind, "10001", c.answer);
    const auto at_said = std::find(chats.begin(), chats.end(), said);
    ASSERT_NE(at_said, chats.end());
    EXPECT_NE(std::find(at_said, chats.end(), answer), chats.end());
    // The command went out on the link and the answer came in, as the log tells.
    const auto rows = host.log_rows();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const LogRow& r) {
      return r[1] == utf8(u8"输出") && r[2] == "20002" && r[3] == utf8(u8"签到");
    }));

    // The control window's four pages and the chat.
    const auto saved = objects_with(host, "screenshots");
    ASSERT_EQ(saved.size(), 1u);
    const std::string base = shots.base().string();
    EXPECT_EQ(saved[0], Json({base + "-window-0.png", base + "-window-1.png",
                              base + "-window-2.png", base + "-window-3.png", base + "-chat.png"}));
    for (int i = 0; i < 4; ++i)
      expect_picture(base + "-window-" + std::to_string(i) + ".png", 800, 450);
    expect_picture(base + "-chat.png", 500, 500);
  }
}

TEST(Interactive, UnknownOptionGetsTheUsage) {
  ScriptHost host({.data_dir = false, .args = {"--bogus"}});
  host.start();
  EXPECT_EQ(host.wait_exit(), 2);
  EXPECT_TRUE(host.wait_for_stderr(
      [](const std::string& l) { return l.starts_with("usage: Core.exe"); }, 1s));
  EXPECT_FALSE(fs::exists(host.data_dir() / u8"config.ini"));
}

}  // namespace
}  // namespace hs::test
