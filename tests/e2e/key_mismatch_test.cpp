// A link key that differs between a robot and the game service, named on both sides
// within 10 s of the first command: the real service with its key from HS_LINK_KEY, a
// plug-in's side of the link (two connections, one with each key), and the real host
// whose config.ini holds another key.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "fakes.h"
#include "child_process.h"
#include "link_client.h"
#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kServiceKey[] = "ServiceOwnKey016";
constexpr char kOtherKey[] = "SomeOtherKey0016";
constexpr char kMismatch[] = "cannot be deciphered with this service's key";

struct KeyMismatch : ::testing::Test {
  TempRunDir scratch;  // the database and the files beside it, removed at the end
  fs::path db = scratch.path() / "game.db";
  std::unique_ptr<ChildProcess> service;
  uint16_t port = 0;

  void SetUp() override {
    service = std::make_unique<ChildProcess>(
        ChildLaunch{.args = {(fs::path(HS_RUN_DIR) / "game-service").string(), "--port", "0",
                             "--db", db.string(), "--no-console"},
                    .env = {std::string("HS_LINK_KEY=") + kServiceKey},
                    .err = ChildLaunch::Output::Lines});
    ASSERT_TRUE(service->wait_lines(1, 10s));
    const std::string line = service->lines().front();
    ASSERT_EQ(line.rfind("listening 127.0.0.1:", 0), 0u) << line;
    port = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  void TearDown() override { service.reset(); }

  // The service's error lines naming a mismatch, waiting up to `timeout` for the first.
  std::vector<std::string> mismatch_lines(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (size_t n = 1;; ++n) {
      std::vector<std::string> found;
      for (const std::string& l : service->error_lines())
        if (l.find(kMismatch) != std::string::npos) found.push_back(l);
      if (!found.empty() || Clock::now() >= end) return found;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      service->wait_error_lines(service->error_lines().size() + 1, left);
    }
  }
};

uint16_t local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TEST_F(KeyMismatch, ServiceNamesTheConnectionWhoseKeyDiffers) {
  LinkClient right(port, kServiceKey), wrong(port, kOtherKey);
  ASSERT_TRUE(right.connected() && wrong.connected());
  const auto sent = Clock::now();
  ASSERT_TRUE(wrong.send("签到|10001|20002"));
  ASSERT_TRUE(right.send("签到|10002|20002"));
  EXPECT_TRUE(right.receive(5000).has_value());  // the service answers the right key

  const auto lines = mismatch_lines(10s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(Clock::now() - sent, 10s);
  const std::string peer = "127.0.0.1:" + std::to_string(local_port(wrong.fd()));
  EXPECT_NE(lines[0].find("from " + peer + " "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(utf8(u8"服务/密钥")), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("HS_LINK_KEY"), std::string::npos) << lines[0];

  // Once per connection: more under the wrong key adds no line; a new connection is named.
  ASSERT_TRUE(wrong.send("查询|10001|20002"));
  LinkClient again(port, kOtherKey);
  ASSERT_TRUE(again.send("查询|10003|20002"));
  const std::string again_peer = "127.0.0.1:" + std::to_string(local_port(again.fd()));
  const auto end = Clock::now() + 10s;
  std::vector<std::string> now;
  while ((now = mismatch_lines(1s)).size() < 2 && Clock::now() < end) {
  }
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(now[1].find("from " + again_peer + " "), std::string::npos) << now[1];
}

TEST_F(KeyMismatch, BothLogsNameItWithinTenSecondsOfTheFirstCommand) {
  ScriptHost host;
  host.write_file(
      u8"幻枢/config.ini",
      "[基本配置]\r\n机器人QQ=10000\r\n回复方式=文本回复\r\n[服务]\r\n服务器=127.0.0.1\r\n"
      "端口=" +
          std::to_string(port) + "\r\n密钥=" + kOtherKey + "\r\n");
  host.write_file(u8"幻枢/群授权.ini", "[777]\r\n开关=开\r\n");
  host.start();
  host.call("info");
  host.call("set");
  // The connection itself succeeds: nothing on the wire tells a key.
  ASSERT_TRUE(host.run_until_log(
      [](const LogRow& r) { return r[3] == utf8(u8"连接服务器成功！请愉快的使用"); }));
  const auto sent = Clock::now();
  host.event({{"type", 2}, {"source", "777"}, {"actor", "12345"}, {"message", utf8(u8"签到")}});
  const auto row = host.run_until_log(
      [](const LogRow& r) {
        return r[3] == utf8(
                           u8"服务器8秒内未回应任何指令：请核对本机 服务/密钥 与游戏服务的 "
                           u8"HS_LINK_KEY 是否一致");
      },
      12s);
  ASSERT_TRUE(row);
  EXPECT_LT(Clock::now() - sent, 10s);
  EXPECT_EQ((*row)[1], utf8(u8"提示"));
  EXPECT_EQ(mismatch_lines(1s).size(), 1u);
}

}  // namespace
}  // namespace hs::test
