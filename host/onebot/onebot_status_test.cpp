// The state files of `huanshu status` as the real host keeps them in OneBot mode: the
// host's (process, OneBot connection, account) and the plug-in's (game link, latest log
// rows), against a fake OneBot v11 implementation and the reference game service, each
// change followed within a bound.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "onebot_fake.h"

namespace hs::test::onebot {
namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OneBotStatus, HostAndPlugInKeepTheirStateFilesCurrent) {
  FakeOneBot bot;
  CoreProcess core;
  std::optional<GameService> game(std::in_place, core.run_dir());
  ASSERT_NE(game->port(), 0);
  core.write_file(u8"幻枢/config.ini", "[基本配置]\r\n机器人QQ=10000\r\n[服务]\r\n端口=" +
                                           std::to_string(game->port()) + "\r\n");
  // A long first retry: a dropped connection stays down while the test looks.
  core.start({"--onebot", bot.url(), "--onebot-retry", "600000"});
  const fs::path runtime = core.run_dir() / u8"幻枢" / "Runtime";
  const fs::path host = runtime / "status-host", plugin = runtime / "status-plugin";

  ASSERT_TRUE(pump_until([&] { return bot.count("get_login_info") >= 1; }));
  ASSERT_TRUE(pump_until([&] {
    return read_all(host).find("onebot=connected\naccount=10000\n") != std::string::npos;
  })) << read_all(host);
  EXPECT_EQ(read_all(host).rfind("pid=", 0), 0u);
  ASSERT_TRUE(pump_until([&] { return read_all(plugin).starts_with("link=up\n"); }))
      << read_all(plugin);
  EXPECT_NE(read_all(plugin).find(u8s(u8"\t提示\t本机\t连接服务器成功！请愉快的使用\n")),
            std::string::npos)
      << read_all(plugin);

  bot.drop();
  EXPECT_TRUE(pump_until([&] {
    return read_all(host).find("onebot=disconnected\n") != std::string::npos;
  })) << read_all(host);

  game.reset();  // the game service goes: the link is down, with its row
  EXPECT_TRUE(pump_until([&] {
    const std::string s = read_all(plugin);
    return s.starts_with("link=down\n") && s.find(u8s(u8"与服务器连接断开！")) != std::string::npos;
  })) << read_all(plugin);
}

}  // namespace
}  // namespace hs::test::onebot
