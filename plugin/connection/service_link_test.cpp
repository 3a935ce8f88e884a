#include "connection/service_link.h"

#include <gtest/gtest.h>

#include <deque>

#include "fakes.h"
#include "frame/config.h"
#include "link/cipher.h"

namespace hs {
namespace {

using test::Call;

const Gbk kKey = "HuanShuLinkKey16";
const Gbk kTime = "14:7:9";

class FakeTransport : public Transport {
 public:
  std::vector<Call> calls;
  std::deque<bool> results;  // answers of connect, in order; true when none is left
  bool connect(const std::string& host, uint16_t port) override {
    calls.push_back({"connect", {host, std::to_string(port)}});
    if (results.empty()) return true;
    bool r = results.front();
    results.pop_front();
    return r;
  }
  void send(std::string_view bytes) override { calls.push_back({"send", {std::string(bytes)}}); }
  void close() override { calls.push_back({"close", {}}); }
  size_t connects() const {
    size_t n = 0;
    for (const auto& c : calls) n += c.api == "connect";
    return n;
  }
  void arrive(std::string_view data) { on_data(data); }
  void lose() { on_closed(); }
};

// Records each start; fire() runs the pending shot as the loop would.
class FakeRetryTimer : public RetryTimer {
 public:
  std::vector<int> starts;  // every start's delay, in order
  bool pending = false;
  void start(int ms, std::function<void()> fire) override {
    starts.push_back(ms);
    pending = true;
    fire_ = std::move(fire);
  }
  void stop() override { pending = false; }
  void fire() {
    ASSERT_TRUE(pending);
    pending = false;
    auto f = fire_;
    f();
  }

 private:
  std::function<void()> fire_;
};

Call log(Gbk kind, Gbk source, Gbk content) { return {"log", {kTime, kind, source, content}}; }
Call notice(Gbk content) { return log("提示", "本机", content); }
const Call kReconnectShown{"reconnect", {"1"}};
const Call kReconnectHidden{"reconnect", {"0"}};
const Call kLoadSettings{"load_settings", {}};
const Call kAddressTried = notice("尝试连接的地址：127.0.0.1:9999");

struct LinkFixture : ::testing::Test {
  test::TestContext t;
  FakeTransport transport;
  FakeRetryTimer retry_timer;
  ServiceLink link{t.ctx, transport, retry_timer};
  test::FakeRandom salt_source;

  LinkFixture() {
    t.ctx.robot = "999";
    t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  }
  std::string enc(GbkView text, GbkView key = kKey) {
    return link_encipher(text, key, salt_source);
  }
  void connected_without_rows() {
    link.on_window_created();
    t.view.calls.clear();
    transport.calls.clear();
  }
};

enum class Step { Create, Lose, Click, Destroy };

TEST_F(LinkFixture, ConnectionStatesLogRowsButtonAndFlag) {
  struct Case {
    const char* name;
    std::deque<bool> connects;
    std::vector<Step> steps;
    std::vector<Call> view;
    bool connected;
    size_t attempts;
  };
  const Case kCases[] = {
      {"created",
       {true},
       {Step::Create},
       {notice("连接服务器成功！请愉快的使用"), kLoadSettings},
       true,
       1},
      {"creation fails",
       {false},
       {Step::Create},
       {notice("连接服务器失败！"), kReconnectShown, kAddressTried},
       false,
       1},
      {"lost, the automatic attempt succeeds",
       {true, true},
       {Step::Create, Step::Lose},
       {notice("连接服务器成功！请愉快的使用"), kLoadSettings, notice("与服务器连接断开！"),
        notice("自动与服务器连接成功")},
       true,
       2},
      {"lost, the automatic attempt fails, then the button succeeds",
       {true, false, true},
       {Step::Create, Step::Lose, Step::Click},
       {notice("连接服务器成功！请愉快的使用"), kLoadSettings, notice("与服务器连接断开！"),
        notice("自动与服务器连接失败！请重新连接！"), kReconnectShown, kAddressTried,
        notice("手动连接服务器成功"), kReconnectHidden, kLoadSettings},
       true,
       3},
      {"the button fails and stays",
       {false, false},
       {Step::Create, Step::Click},
       {notice("连接服务器失败！"), kReconnectShown, kAddressTried, notice("手动连接服务器失败！"),
        kAddressTried},
       false,
       2},
      {"destroyed",
       {true},
       {Step::Create, Step::Destroy},
       {notice("连接服务器成功！请愉快的使用"), kLoadSettings},
       false,
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TestContext tc;
    FakeTransport tr;
    tr.results = c.connects;
    FakeRetryTimer rt;
    ServiceLink l(tc.ctx, tr, rt);
    for (Step s : c.steps) {
      switch (s) {
        case Step::Create:
          l.on_window_created();
          break;
        case Step::Lose:
          tr.lose();
          break;
        case Step::Click:
          l.on_reconnect_clicked();
          break;
        case Step::Destroy:
          l.on_window_destroyed();
          break;
      }
    }
    EXPECT_EQ(tc.view.calls, c.view);
    EXPECT_EQ(tc.ctx.connected, c.connected);
    EXPECT_EQ(tr.connects(), c.attempts);
  }
}

// 服务/自动重连 "1": retries by themselves at 1, 2, 4 ... 60 s, one row per change of
// state; the button still connects at once and ends the retries.
TEST_F(LinkFixture, AutomaticRetriesWithAGrowingDelay) {
  const Call kRetrying = notice("自动重连已开启：1秒后重试，间隔逐次加倍至60秒");
  t.set(kConfigIni, "服务", "自动重连", "1");
  t.set(kConfigIni, "服务", "端口", "9001");
  const Call kTried = notice("尝试连接的地址：127.0.0.1:9001");

  // Creation fails, eight retries fail, the ninth succeeds.
  transport.results = {false, false, false, false, false, false, false, false, false, true};
  link.on_window_created();
  for (int i = 0; i < 9; ++i) retry_timer.fire();
  EXPECT_EQ(retry_timer.starts,
            (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_FALSE(retry_timer.pending);
  EXPECT_TRUE(t.ctx.connected);
  EXPECT_EQ(t.view.calls,
            (std::vector<Call>{notice("连接服务器失败！"), kReconnectShown, kTried, kRetrying,
                               notice("自动与服务器连接成功"), kReconnectHidden, kLoadSettings}));

  // Lost: the described single attempt fails, then the retries start again at 1 s; a
  // failed click writes its rows and keeps them going; a click that succeeds ends them.
  t.view.calls.clear();
  retry_timer.starts.clear();
  transport.results = {false, false, false, true};
  transport.lose();
  retry_timer.fire();
  link.on_reconnect_clicked();
  EXPECT_TRUE(retry_timer.pending);
  link.on_reconnect_clicked();
  EXPECT_FALSE(retry_timer.pending);
  EXPECT_EQ(retry_timer.starts, (std::vector<int>{1000, 2000}));
  EXPECT_EQ(
      t.view.calls,
      (std::vector<Call>{notice("与服务器连接断开！"), notice("自动与服务器连接失败！请重新连接！"),
                         kReconnectShown, kTried, kRetrying, notice("手动连接服务器失败！"), kTried,
                         notice("手动连接服务器成功"), kReconnectHidden, kLoadSettings}));

  // The window goes: no retry is left pending.
  transport.results = {false, false};
  transport.lose();
  EXPECT_TRUE(retry_timer.pending);
  link.on_window_destroyed();
  EXPECT_FALSE(retry_timer.pending);
}

TEST_F(LinkFixture, WithoutTheSettingNoAutomaticRetry) {
  for (const char* value : {"", "0", "是"}) {
    test::TestContext tc;
    if (*value) tc.set(kConfigIni, "服务", "自动重连", value);
    FakeTransport tr;
    FakeRetryTimer rt;
    ServiceLink l(tc.ctx, tr, rt);
    tr.results = {true, false};
    l.on_window_created();
    tr.lose();
    EXPECT_TRUE(rt.starts.empty()) << value;
    EXPECT_EQ(tr.connects(), 2u);
  }
}

TEST_F(LinkFixture, ConnectsToTheConfiguredEndpoint) {
  struct Case {
    const char* host;
    const char* port;
    std::vector<Call> calls;
  };
  const Case kCases[] = {
      {nullptr, nullptr, {{"connect", {"127.0.0.1", "9999"}}}},
      {"localhost", "12345", {{"connect", {"localhost", "12345"}}}},
      {"localhost", "", {{"connect", {"localhost", "9999"}}}},
      {"localhost", "70000", {}},
      {"localhost", "端口", {}},
  };
  for (const auto& c : kCases) {
    test::TestContext tc;
    if (c.host) tc.set(kConfigIni, "服务", "服务器", c.host);
    if (c.port) tc.set(kConfigIni, "服务", "端口", c.port);
    FakeTransport tr;
    FakeRetryTimer rt;
    ServiceLink l(tc.ctx, tr, rt);
    l.on_window_created();
    // A connection made is greeted at once with the hello, enciphered with the key.
    std::vector<Call> want = c.calls;
    if (!want.empty() && tr.calls.size() == 2 && tr.calls[1].api == "send") {
      EXPECT_EQ(link_decipher(tr.calls[1].args[0], kKey), kLinkHello);
      want.push_back(tr.calls[1]);
    }
    EXPECT_EQ(tr.calls, want) << c.port;
    EXPECT_EQ(tc.ctx.connected, !c.calls.empty());
  }
}

// A key the service would refuse is named in the log at each connection attempt.
TEST_F(LinkFixture, AShortKeyIsNamedInTheLog) {
  const Gbk kWarnShort = "服务/密钥不足16个字符：游戏服务拒绝这样的密钥，请设置16个字符以上的密钥";
  struct Case {
    const char* key;
    const Gbk* warning;
  };
  const Case kCases[] = {{"x", &kWarnShort},
                         {"Short1234567890", &kWarnShort},
                         {"十五个汉字十五个汉字十五个汉字", &kWarnShort},
                         {"十六个汉字十六个汉字十六个汉字十六", nullptr},
                         {"HuanShuLinkKey16", nullptr},
                         {"", nullptr}};  // the installed key
  for (const auto& c : kCases) {
    test::TestContext tc;
    tc.set(kConfigIni, "服务", "密钥", c.key);
    FakeTransport tr;
    FakeRetryTimer rt;
    ServiceLink l(tc.ctx, tr, rt);
    l.on_window_created();
    size_t warned = 0, named = 0;
    for (const auto& row : tc.view.of("log")) {
      warned += c.warning && row.args[3] == *c.warning;
      named += row.args[3].find("服务/密钥") != Gbk::npos;
    }
    EXPECT_EQ(warned, c.warning ? 1u : 0u) << c.key;
    EXPECT_EQ(named, warned) << c.key;
  }
}

TEST_F(LinkFixture, TestModeIsReadOnlyWhenTheConnectionAtCreationSucceeds) {
  t.set(kConfigIni, "杂项", "test", "1");
  transport.results = {true, true, true};
  link.on_window_created();
  EXPECT_EQ(t.view.calls, (std::vector<Call>{notice("连接服务器成功！请愉快的使用"),
                                             notice("Test模式开启"), kLoadSettings}));
  EXPECT_TRUE(link.test_mode());

  // Reconnections do not read it, nor does a failed creation.
  t.set(kConfigIni, "杂项", "test", "0");
  transport.lose();
  link.on_reconnect_clicked();
  EXPECT_TRUE(link.test_mode());
  link.on_window_destroyed();
  transport.results = {false};
  link.on_window_created();
  EXPECT_TRUE(link.test_mode());
  transport.results = {true};
  link.on_window_created();
  EXPECT_FALSE(link.test_mode());
}

TEST_F(LinkFixture, CommandMessagesHaveThreeOrFourFields) {
  struct Case {
    Gbk command, sender, group, argument, text, row;
  };
  const Case kCases[] = {
      {"签到", "10001", "20002", "", "签到|10001|20002", "签到"},
      {"转账", "10001", "20002", "30003*100", "转账|10001|20002|30003*100", "转账30003*100"},
      {"物品详情", "10001", "20002", " 木 剑", "物品详情|10001|20002| 木 剑", "物品详情 木 剑"},
  };
  connected_without_rows();
  for (const auto& c : kCases) {
    t.view.calls.clear();
    transport.calls.clear();
    t.random.ints = {0x10, 0x20, 0x30, 0x40};
    link.send_command(c.command, c.sender, c.group, c.argument);
    EXPECT_EQ(t.view.calls, (std::vector<Call>{log("输出", c.group, c.row)}));
    salt_source.ints = {0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(transport.calls, (std::vector<Call>{{"send", {enc(c.text)}}}));
  }
}

TEST_F(LinkFixture, CommandMessagesUseTheConfiguredKey) {
  t.set(kConfigIni, "服务", "密钥", "AnotherLinkKey16");
  connected_without_rows();
  link.send_command("签到", "10001", "20002", "");
  ASSERT_EQ(transport.calls.size(), 1u);
  EXPECT_EQ(link_decipher(transport.calls[0].args[0], "AnotherLinkKey16"), "签到|10001|20002");
  EXPECT_EQ(link_decipher(transport.calls[0].args[0], kKey), "");
}

struct Inbound {
  const char* name;
  Gbk message;
  std::vector<Call> view;
  std::vector<Call> host;
  std::vector<int> waits;
};

// Groups in 群授权.ini: 111 on, 222 off, 333 without a switch (on).
TEST_F(LinkFixture, InboundMessagesByType) {
  const Inbound kCases[] = {
      {"announcement",
       "公告|第一行\\n第二行",
       {{"announcement", {"第一行\r\n第二行"}}, log("输入", "服务端", "公告已经更新！")},
       {},
       {}},
      {"send keeps its text as it is",
       "send|111|10001|你好\\n世界send",
       {log("输入", "111", "你好\\n世界send")},
       {{"Api_SendMsg", {"999", "2", "0", "111", "10001", "你好\\n世界send"}}},
       {}},
      {"send to a switched-off group still goes",
       "send|222|10001|x",
       {log("输入", "222", "x")},
       {{"Api_SendMsg", {"999", "2", "0", "222", "10001", "x"}}},
       {}},
      {"send reads four fields only",
       "send|111|10001|a|b",
       {log("输入", "111", "a")},
       {{"Api_SendMsg", {"999", "2", "0", "111", "10001", "a"}}},
       {}},
      {"send with empty fields",
       "send",
       {log("输入", "", "")},
       {{"Api_SendMsg", {"999", "2", "0", "", "", ""}}},
       {}},
      {"wedding broadcast, one group a second",
       "结婚公告|甲send和乙Send",
       {},
       {{"Api_SendMsg", {"999", "2", "0", "111", "999", "甲和乙Send"}},
        {"Api_SendMsg", {"999", "2", "0", "333", "999", "甲和乙Send"}}},
       {1000, 1000}},
      {"魔尊 broadcast",
       "魔尊|魔尊降临send",
       {},
       {{"Api_SendMsg", {"999", "2", "0", "111", "999", "魔尊降临"}},
        {"Api_SendMsg", {"999", "2", "0", "333", "999", "魔尊降临"}}},
       {}},
      {"通知 broadcast",
       "通知|维护",
       {},
       {{"Api_SendMsg", {"999", "2", "0", "111", "999", "维护"}},
        {"Api_SendMsg", {"999", "2", "0", "333", "999", "维护"}}},
       {}},
      {"unknown type", "发送|111|10001|x", {}, {}, {}},
      {"empty message", "", {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TestContext tc;
    tc.ctx.robot = "999";
    tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    tc.set(kGrantsIni, "111", "开关", "开");
    tc.set(kGrantsIni, "222", "开关", "关");
    tc.set(kGrantsIni, "333", "授权到期", "2030年1月1日");
    FakeTransport tr;
    FakeRetryTimer rt;
    ServiceLink l(tc.ctx, tr, rt);
    l.on_window_created();
    tc.view.calls.clear();
    tr.arrive(enc(c.message));
    EXPECT_EQ(tc.view.calls, c.view);
    EXPECT_EQ(tc.host.calls, c.host);
    EXPECT_EQ(tc.pump.waits, c.waits);
  }
}

TEST_F(LinkFixture, BroadcastsInCardModeUseTheServiceCard) {
  t.set(kConfigIni, "基本配置", "回复方式", "卡片回复");
  t.set(kGrantsIni, "111", "开关", "开");
  connected_without_rows();
  transport.arrive(enc("通知|维护"));
  const auto cards = t.host.of("Api_SendObjectMsg");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].args[0], "999");
  EXPECT_EQ(cards[0].args[2], "111");
  EXPECT_EQ(cards[0].args[3], "999");
  EXPECT_NE(cards[0].args[4].find("维护"), std::string::npos);
}

TEST_F(LinkFixture, WeddingBroadcastReadsEachSwitchAtItsTurnAndEndsWithTheWindow) {
  t.set(kGrantsIni, "111", "开关", "开");
  t.set(kGrantsIni, "222", "开关", "开");
  t.set(kGrantsIni, "333", "开关", "开");
  t.set(kGrantsIni, "444", "开关", "开");
  connected_without_rows();
  int turn = 0;
  t.pump.on_pump = [&] {
    if (++turn == 1) t.set(kGrantsIni, "222", "开关", "关");
    if (turn == 2) link.on_window_destroyed();
  };
  transport.arrive(enc("结婚公告|喜") + enc("send|111|1|after"));
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{{"Api_SendMsg", {"999", "2", "0", "111", "999", "喜"}},
                               {"Api_SendMsg", {"999", "2", "0", "333", "999", "喜"}}}));
  EXPECT_EQ(t.pump.waits, (std::vector<int>{1000, 1000}));
  EXPECT_FALSE(t.ctx.connected);
}

TEST_F(LinkFixture, WeddingBroadcastGoesOnWhenTheConnectionDropsDuringItsWaits) {
  struct Case {
    const char* name;
    bool reconnects;
    std::vector<Call> rows;
  };
  const Case kCases[] = {
      {"the automatic attempt succeeds",
       true,
       {notice("与服务器连接断开！"), notice("自动与服务器连接成功"), log("输入", "111", "after")}},
      {"the automatic attempt fails",
       false,
       {notice("与服务器连接断开！"), notice("自动与服务器连接失败！请重新连接！"), kReconnectShown,
        kAddressTried, log("输入", "111", "after")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TestContext tc;
    tc.ctx.robot = "999";
    tc.set(kConfigIni, "基本配置", "回复方式", "文本回复");
    for (const char* g : {"111", "222", "333"}) tc.set(kGrantsIni, g, "开关", "开");
    FakeTransport tr;
    FakeRetryTimer rt;
    ServiceLink l(tc.ctx, tr, rt);
    l.on_window_created();
    tc.view.calls.clear();
    tr.results = {c.reconnects};
    int turn = 0;
    tc.pump.on_pump = [&] {
      if (++turn == 1) tr.lose();
    };
    tr.arrive(enc("结婚公告|喜") + enc("send|111|1|after"));
    EXPECT_EQ(tc.view.calls, c.rows);
    EXPECT_EQ(tc.host.calls,
              (std::vector<Call>{{"Api_SendMsg", {"999", "2", "0", "111", "999", "喜"}},
                                 {"Api_SendMsg", {"999", "2", "0", "222", "999", "喜"}},
                                 {"Api_SendMsg", {"999", "2", "0", "333", "999", "喜"}},
                                 {"Api_SendMsg", {"999", "2", "0", "111", "1", "after"}}}));
    EXPECT_EQ(tc.pump.waits, (std::vector<int>{1000, 1000, 1000}));
    EXPECT_EQ(tc.ctx.connected, c.reconnects);
  }
}

TEST_F(LinkFixture, TestModeLogsEveryMessageAndEveryDroppedRun) {
  t.set(kConfigIni, "杂项", "test", "1");
  connected_without_rows();
  const std::string good = enc("send|111|10001|好");
  const std::string foreign = enc("send|111|10001|under another key", "AnotherLinkKey16");
  transport.arrive(good.substr(0, 9));
  transport.arrive(good.substr(9) + foreign);
  transport.arrive(enc("公告|x"));
  EXPECT_EQ(t.view.calls, (std::vector<Call>{log("Test", "Test", "send|111|10001|好"),
                                             log("输入", "111", "好"),
                                             log("Test", "Test", ""),
                                             log("Test", "Test", "公告|x"),
                                             {"announcement", {"x"}},
                                             log("输入", "服务端", "公告已经更新！")}));
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{{"Api_SendMsg", {"999", "2", "0", "111", "10001", "好"}}}));
}

TEST_F(LinkFixture, DestroyedWindowEndsTheConnectionAndClearsTheFlag) {
  connected_without_rows();
  ASSERT_TRUE(t.ctx.connected);
  link.on_window_destroyed();
  EXPECT_FALSE(t.ctx.connected);
  EXPECT_EQ(transport.calls, (std::vector<Call>{{"close", {}}}));
  EXPECT_TRUE(t.view.calls.empty());
}

}  // namespace
}  // namespace hs
