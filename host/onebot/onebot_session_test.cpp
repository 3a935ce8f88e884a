// The OneBot host over a recording channel and a scripted waiter: which events reach
// EventFun and how, the answers to invitations, queueing while the plug-in is busy,
// the actions of the host functions, answers that come late or never, drops, and
// the text form of a refused card. Also the host functions through Message.DLL.
#include "onebot/onebot_session.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "base/codepage.h"
#include "export/host_binding.h"
#include "fakes.h"

namespace hs::host::onebot {
namespace {

std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

class FakeChannel : public Channel {
 public:
  bool up = true;
  std::vector<Json> sent;
  bool connected() const override { return up; }
  bool send_text(const std::string& frame) override {
    sent.push_back(Json::parse(frame));
    return true;
  }
  std::vector<std::string> accounts, refusals;
  std::vector<int64_t> heartbeats;
  int confirmed = 0;
  bool send_text_as(const std::string& account, const std::string& frame) override {
    accounts.push_back(account);
    return send_text(frame);
  }
  uint64_t number = 0;  // the connection frames go on
  uint64_t connection_for(const std::string&) const override { return number; }
  void login_confirmed() override { ++confirmed; }
  void token_refused(const std::string& why) override { refusals.push_back(why); }
  void heartbeat(int64_t interval_ms) override { heartbeats.push_back(interval_ms); }
};

// Runs `during_wait` (the answers and events that arrive while a call waits) instead of a loop.
class ScriptedWaiter : public Waiter {
 public:
  std::function<void()> during_wait;
  int waits = 0, wakes = 0;
  void wait(int, const std::function<bool()>& done) override {
    ++waits;
    if (during_wait) during_wait();
    (void)done();
  }
  void wake() override { ++wakes; }
};

struct Delivered {
  std::string robot;
  int32_t type;
  std::string source, actor, target, message;
  int depth;  // EventFun calls running, this one included
  bool operator==(const Delivered&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Delivered& d) {
  return os << d.robot << "," << d.type << "," << d.source << "," << d.actor << "," << d.target
            << "," << gbk_to_utf8(d.message) << "," << d.depth;
}

class OneBotHostTest : public ::testing::Test {
 protected:
  FakeChannel channel;
  ScriptedWaiter waiter;
  std::vector<Delivered> delivered;
  std::vector<std::string> notes;
  int32_t result = 1;
  std::function<void()> inside_event;  // what happens while EventFun runs
  int depth = 0;
  OneBotHost host{
      channel, waiter,
      [this](const char* robot, int32_t type, int32_t, const char* source, const char* actor,
             const char* target, const char* message, const char*, int32_t) {
        ++depth;
        delivered.push_back({robot, type, source, actor, target, message, depth});
        if (inside_event) std::exchange(inside_event, nullptr)();
        --depth;
        return result;
      },
      [this](const std::string& n) { notes.push_back(n); }};

  void frame(const Json& j) { host.on_frame(j.dump()); }
  // Answers the latest action that carries an echo.
  void answer_last(Json data, const char* status = "ok", int retcode = 0) {
    for (auto it = channel.sent.rbegin(); it != channel.sent.rend(); ++it)
      if (it->contains("echo")) {
        frame({{"status", status},
               {"retcode", retcode},
               {"data", std::move(data)},
               {"echo", (*it)["echo"]}});
        return;
      }
  }
  static Json group_message(Json message, int64_t user = 10001) {
    return {{"post_type", "message"},
            {"message_type", "group"},
            {"sub_type", "normal"},
            {"self_id", 10000},
            {"group_id", 20002},
            {"user_id", user},
            {"message", std::move(message)},
            {"anonymous", nullptr}};
  }
  static Json action(const std::string& name, Json params) {
    return {{"action", name}, {"params", std::move(params)}};
  }
  // The sent actions without their echoes.
  std::vector<Json> actions() const {
    std::vector<Json> out;
    for (Json j : channel.sent) {
      j.erase("echo");
      out.push_back(j);
    }
    return out;
  }
};

TEST_F(OneBotHostTest, EventsReachEventFunAsTheHostsTypes) {
  struct Case {
    Json event;
    std::vector<Delivered> expected;
  };
  const Json text = Json::array({{{"type", "text"}, {"data", {{"text", u8s(u8"签到")}}}}});
  const Case kCases[] = {
      {group_message(text), {{"10000", 2, "20002", "10001", "10000", "签到", 1}}},
      {{{"post_type", "message"},
        {"message_type", "private"},
        {"sub_type", "friend"},
        {"self_id", "10000"},
        {"user_id", 555},
        {"message", u8s(u8"授权20002*30")}},
       {{"10000", 1, "555", "555", "10000", "授权20002*30", 1}}},
      // Anonymous senders, by sub_type or by the anonymous object.
      {[&] {
         Json e = group_message(text);
         e["sub_type"] = "anonymous";
         return e;
       }(),
       {{"10000", 2, "20002", "80000000", "10000", "签到", 1}}},
      {[&] {
         Json e = group_message(text);
         e["anonymous"] = {{"id", 1}, {"name", "x"}};
         return e;
       }(),
       {{"10000", 2, "20002", "80000000", "10000", "签到", 1}}},
      {{{"post_type", "request"},
        {"request_type", "group"},
        {"sub_type", "invite"},
        {"self_id", 10000},
        {"group_id", 777},
        {"user_id", 888},
        {"comment", ""},
        {"flag", "f1"}},
       {{"10000", 2003, "777", "888", "10000", "", 1}}},
      // Reach no one: meta events, notices, join requests, unknown kinds, malformed events.
      {{{"post_type", "meta_event"}, {"meta_event_type", "heartbeat"}, {"self_id", 10000}}, {}},
      {{{"post_type", "notice"},
        {"notice_type", "group_increase"},
        {"group_id", 1},
        {"user_id", 2}},
       {}},
      {{{"post_type", "request"},
        {"request_type", "group"},
        {"sub_type", "add"},
        {"group_id", 1},
        {"flag", "x"}},
       {}},
      {{{"post_type", "message"}, {"message_type", "guild"}, {"user_id", 1}, {"message", "x"}}, {}},
      {{{"post_type", "message"}, {"message_type", "group"}, {"group_id", "1x"}, {"user_id", 1}},
       {}},
      {{{"post_type", "message"}, {"message_type", "private"}, {"message", "no sender"}}, {}},
      {{{"post_type", "request"},
        {"request_type", "group"},
        {"sub_type", "invite"},
        {"group_id", 1}},
       {}},
      {[&] {
         Json e = group_message(std::string(70000, 'x'));
         return e;
       }(),
       {}},  // too long to deliver
      {{{"post_type", 5}, {"unknown", {1, 2}}}, {}},
  };
  for (const auto& c : kCases) {
    delivered.clear();
    frame(c.event);
    host.deliver_pending();
    EXPECT_EQ(delivered, c.expected) << c.event.dump().substr(0, 200);
  }
  EXPECT_EQ(host.self_id(), "10000");
  EXPECT_TRUE(channel.sent.empty());  // result 1: the invitation is left unanswered
}

TEST_F(OneBotHostTest, InvitationIsApprovedOnTenAndRefusedOnTwenty) {
  struct Case {
    int32_t result;
    std::vector<Json> actions;
  };
  const Case kCases[] = {
      {10,
       {action("set_group_add_request",
               {{"flag", "f1"}, {"sub_type", "invite"}, {"type", "invite"}, {"approve", true}})}},
      {20,
       {action("set_group_add_request",
               {{"flag", "f1"}, {"sub_type", "invite"}, {"type", "invite"}, {"approve", false}})}},
      {1, {}},
  };
  for (const auto& c : kCases) {
    channel.sent.clear();
    result = c.result;
    frame({{"post_type", "request"},
           {"request_type", "group"},
           {"sub_type", "invite"},
           {"group_id", 777},
           {"user_id", 888},
           {"flag", "f1"}});
    host.deliver_pending();
    EXPECT_EQ(actions(), c.actions) << c.result;
  }
}

TEST_F(OneBotHostTest, AnInvitationsEntryNoticeWaitsForTheAcceptance) {
  const auto msg = [](const std::string& t) {
    return Json::array({{{"type", "text"}, {"data", {{"text", t}}}}});
  };
  const Json approve =
      action("set_group_add_request",
             {{"flag", "f1"}, {"sub_type", "invite"}, {"type", "invite"}, {"approve", true}});
  const Json notice = action("send_group_msg", {{"group_id", 777}, {"message", msg("welcome")}});
  const Json to_master = action("send_private_msg", {{"user_id", 555}, {"message", msg("told")}});
  struct Case {
    std::function<void()> acceptance;  // what the implementation answers to the approval
    std::vector<Json> actions;
    std::vector<std::string> notes;
  };
  const std::string not_sent =
      "the invitation into group 777 was not accepted: its messages to the group were not sent";
  const Case kCases[] = {
      {[&] { answer_last(nullptr); }, {to_master, approve, notice}, {}},
      {[&] { answer_last(nullptr, "failed", 100); },
       {to_master, approve},
       {"set_group_add_request failed: status failed, retcode 100", not_sent}},
      {nullptr, {to_master, approve}, {"set_group_add_request: no answer", not_sent}},
  };
  result = 10;
  for (const auto& c : kCases) {
    channel.sent.clear();
    notes.clear();
    waiter.during_wait = c.acceptance;
    inside_event = [&] {
      host.send_msg("10000", 2, 0, "777", "10000", "welcome");
      host.send_msg("10000", 1, 0, "555", "555", "told");
    };
    frame({{"post_type", "request"},
           {"request_type", "group"},
           {"sub_type", "invite"},
           {"group_id", 777},
           {"user_id", 888},
           {"flag", "f1"}});
    host.deliver_pending();
    EXPECT_EQ(actions(), c.actions);
    EXPECT_EQ(notes, c.notes);
  }
}

TEST_F(OneBotHostTest, BadFramesAreIgnoredAndTheHostGoesOn) {
  const std::string kFrames[] = {"",
                                 "not json",
                                 "[1,2]",
                                 "{\"echo\":\"hs-99\",\"status\":\"ok\"}",
                                 "{\"echo\":5}",
                                 "{\"echo\":\"hs-x\"}",
                                 "{\"status\":\"ok\"}",
                                 "\"text\""};
  for (const auto& f : kFrames) host.on_frame(f);
  // Deeply nested, as a frame and inside an event.
  host.on_frame(std::string(200000, '[') + std::string(200000, ']'));
  host.on_frame("{\"post_type\":\"message\",\"message\":" + std::string(200000, '[') +
                std::string(200000, ']') + "}");
  frame(group_message("ok"));
  host.deliver_pending();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].message, "ok");
}

// Text is delivered whole: a zero byte becomes a visible character, half a surrogate
// pair U+FFFD ("?" in GBK), and the event is read.
TEST_F(OneBotHostTest, ZeroBytesAndHalvesOfSurrogatePairsKeepTheTextWhole) {
  struct Case {
    std::string message_json;  // the "message" value as the implementation writes it (UTF-8)
    Gbk seen;
  };
  const Case kCases[] = {
      {u8s(u8R"("前\u0000后")"), "前?后"},
      {R"("a\ud83db")", "a?b"},
      {R"("a\udc00")", "a?"},
      {R"("\ud83d\ud83d\ude00")", "??"},  // a half, then a whole pair
      {R"("\\ud83d")", "\\ud83d"},     // an escaped backslash: no escape at all
      {R"("x\ud83d)", ""},                // no JSON however it is read: ignored
  };
  for (const auto& c : kCases) {
    delivered.clear();
    host.on_frame(R"({"post_type":"message","message_type":"group","self_id":10000,)"
                  R"("group_id":20002,"user_id":10001,"sender":{"card":"\ud83d"},"message":)" +
                  c.message_json + "}");
    host.deliver_pending();
    if (c.seen.empty()) {
      EXPECT_TRUE(delivered.empty()) << c.message_json;
      continue;
    }
    ASSERT_EQ(delivered.size(), 1u) << c.message_json;
    EXPECT_EQ(delivered[0].message, c.seen) << c.message_json;
  }
}

TEST_F(OneBotHostTest, EventsArrivingDuringEventFunWaitTheirTurn) {
  inside_event = [&] {
    frame(group_message("second"));
    EXPECT_EQ(host.deliver_pending(), 0u);  // busy: nothing nested
  };
  frame(group_message("first"));
  EXPECT_EQ(host.deliver_pending(), 2u);
  EXPECT_EQ(delivered,
            (std::vector<Delivered>{{"10000", 2, "20002", "10001", "10000", "first", 1},
                                    {"10000", 2, "20002", "10001", "10000", "second", 1}}));
}

TEST_F(OneBotHostTest, NameCardWaitsForItsAnswerWhileEventsQueue) {
  waiter.during_wait = [&] {
    frame(group_message("meanwhile"));
    EXPECT_EQ(host.deliver_pending(), 0u);
    answer_last({{"card", ""}, {"nickname", u8s(u8"小明")}});
  };
  EXPECT_EQ(host.get_name_card("10000", "20002", "10001"), "小明");
  EXPECT_EQ(actions(), std::vector<Json>{
                           action("get_group_member_info",
                                  {{"group_id", 20002}, {"user_id", 10001}, {"no_cache", false}})});
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(host.deliver_pending(), 1u);

  waiter.during_wait = [&] { answer_last({{"card", u8s(u8"群名片")}, {"nickname", "n"}}); };
  EXPECT_EQ(host.get_name_card("10000", "20002", "10001"), "群名片");
}

TEST_F(OneBotHostTest, AnswersThatNeverComeOrComeLateOrFail) {
  // Never: the wait times out, the call answers its neutral value.
  waiter.during_wait = nullptr;
  EXPECT_EQ(host.get_name_card("10000", "20002", "10001"), "");
  EXPECT_EQ(host.kick("10000", "20002", "10001"), 0);
  EXPECT_EQ(host.get_group_member_a("10000", "20002"), "");
  // Late: the answer of the timed-out call changes nothing.
  answer_last({{"card", "late"}});
  // Refused.
  waiter.during_wait = [&] { answer_last(nullptr, "failed", 102); };
  EXPECT_EQ(host.kick("10000", "20002", "10001"), 0);
  waiter.during_wait = [&] { answer_last(nullptr); };
  EXPECT_EQ(host.kick("10000", "20002", "10001"), 1);
  // Dropped while waiting.
  waiter.during_wait = [&] {
    channel.up = false;
    host.on_disconnected();
  };
  EXPECT_EQ(host.get_name_card("10000", "20002", "10001"), "");
  // Not connected: nothing is sent, nothing is waited for.
  const size_t sent = channel.sent.size();
  const int waits = waiter.waits;
  EXPECT_EQ(host.kick("10000", "20002", "10001"), 0);
  host.send_msg("10000", 2, 0, "20002", "10001", "x");
  EXPECT_EQ(channel.sent.size(), sent);
  EXPECT_EQ(waiter.waits, waits);
  // Numbers that are no numbers are not asked for.
  channel.up = true;
  EXPECT_EQ(host.kick("10000", "20002", "1 OR 1"), 0);
  EXPECT_EQ(channel.sent.size(), sent);
}

TEST_F(OneBotHostTest, MemberListIsRenderedForTheMemberPattern) {
  waiter.during_wait = [&] {
    answer_last(Json::array({{{"user_id", 111},
                              {"nickname", "a"},
                              {"last_sent_time", 100},
                              {"join_time", 50},
                              {"role", "member"}},
                             {{"user_id", 222},
                              {"nickname", "b"},
                              {"card", "c"},
                              {"last_sent_time", 0},
                              {"role", "owner"}},
                             {{"user_id", 333}, {"role", "Admin"}}}));
  };
  EXPECT_EQ(host.get_group_member_a("10000", "20002"),
            "{\"ec\":0,\"mems\":[{\"card\":\"\",\"last_speak_time\":100,\"join_time\":50,"
            "\"nick\":\"a\",\"role\":2,\"uin\":111},{\"card\":\"c\",\"last_speak_time\":0,"
            "\"join_time\":0,\"nick\":\"b\",\"role\":0,\"uin\":222},{\"card\":\"\","
            "\"last_speak_time\":0,\"join_time\":0,\"nick\":\"\",\"uin\":333}]}");
  EXPECT_EQ(actions(), std::vector<Json>{action("get_group_member_list", {{"group_id", 20002}})});
}

TEST_F(OneBotHostTest, HostFunctionsBecomeActions) {
  host.send_msg("10000", 2, 0, "20002", "10001", "[@10001]签到成功！\\n当前幻币：100");
  host.send_msg("10000", 1, 0, "555", "555", "hi");
  host.send_msg("10000", 1, 0, "555", "", "to the group argument");
  host.send_msg("10000", 4, 0, "20002", "10001", "unknown type");
  host.send_msg("10000", 2, 0, "group", "10001", "no group number");
  host.send_msg("10000", 2, 0, "20002", "10001", "");
  host.quit_group("10000", "20002");
  host.send_music("10000", 2, "20002", "10001", "[分享]歌", "", "http://c/1.jpg", "http://a/1.m4a",
                  "歌", "手", "QQ音乐", "");
  EXPECT_EQ(
      actions(),
      (std::vector<Json>{
          action("send_group_msg",
                 {{"group_id", 20002},
                  {"message",
                   Json::array({{{"type", "at"}, {"data", {{"qq", "10001"}}}},
                                {{"type", "text"},
                                 {"data", {{"text", u8s(u8"签到成功！\n当前幻币：100")}}}}})}}),
          action("send_private_msg",
                 {{"user_id", 555},
                  {"message", Json::array({{{"type", "text"}, {"data", {{"text", "hi"}}}}})}}),
          action("send_private_msg",
                 {{"user_id", 555},
                  {"message", Json::array({{{"type", "text"},
                                            {"data", {{"text", "to the group argument"}}}}})}}),
          action("set_group_leave", {{"group_id", 20002}, {"is_dismiss", false}}),
          action("send_group_msg", {{"group_id", 20002},
                                    {"message", music_segment({"歌", "手", "http://a/1.m4a",
                                                               "http://c/1.jpg", ""})}}),
      }));
  EXPECT_EQ(host.get_version(), 1447304063);
}

TEST_F(OneBotHostTest, VoiceAndImageCodesTravelBack) {
  const Gbk code = host.upload_voice("10000", {1, 2, 3});
  EXPECT_EQ(host.upload_voice("10000", {}), "");
  host.send_msg("10000", 2, 0, "20002", "10001", code);
  frame(group_message(
      Json::array({{{"type", "image"}, {"data", {{"file", "x.image"}, {"url", "http://p/x"}}}}})));
  host.deliver_pending();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(host.guid_get_pic_link(delivered[0].message), "http://p/x");
  host.send_msg("10000", 2, 0, "20002", "10001", delivered[0].message);
  EXPECT_EQ(
      actions(),
      (std::vector<Json>{
          action("send_group_msg",
                 {{"group_id", 20002},
                  {"message",
                   Json::array({{{"type", "record"}, {"data", {{"file", "base64://AQID"}}}}})}}),
          action("send_group_msg",
                 {{"group_id", 20002},
                  {"message",
                   Json::array({{{"type", "image"}, {"data", {{"file", "http://p/x"}}}}})}}),
      }));
}

TEST_F(OneBotHostTest, RefusedCardIsSentAgainAsText) {
  const Gbk xml = "<msg><item><summary color=\"#FF0000\" size=\"25\">幻枢</summary></item></msg>";
  const Json card = Json::array({{{"type", "xml"},
                                  {"data",
                                   {{"data", u8s(u8"<msg><item><summary color=\"#FF0000\" "
                                                 u8"size=\"25\">幻枢</summary></item></msg>")}}}}});
  struct Case {
    const char* status;
    int retcode;
    bool again;
  };
  const Case kCases[] = {
      {"ok", 0, false}, {"async", 1, false}, {"failed", 100, true}, {"ok", 1200, true}};
  for (const auto& c : kCases) {
    channel.sent.clear();
    host.send_object_msg("10000", 2, "20002", "10001", xml, 0);
    answer_last(nullptr, c.status, c.retcode);
    std::vector<Json> expected{action("send_group_msg", {{"group_id", 20002}, {"message", card}})};
    if (c.again)
      expected.push_back(action(
          "send_group_msg",
          {{"group_id", 20002},
           {"message", Json::array({{{"type", "text"}, {"data", {{"text", u8s(u8"幻枢")}}}}})}}));
    EXPECT_EQ(actions(), expected) << c.status << c.retcode;
  }
}

TEST_F(OneBotHostTest, ConnectionAsksForTheAccount) {
  host.on_connected();
  ASSERT_EQ(actions(), std::vector<Json>{action("get_login_info", Json::object())});
  answer_last({{"user_id", 10000}, {"nickname", "robot"}});
  EXPECT_EQ(host.self_id(), "10000");
  host.on_connected("30003");  // the reverse connection's X-Self-ID, until the answer comes
  EXPECT_EQ(host.self_id(), "30003");
}

TEST_F(OneBotHostTest, AnotherRobotAccountIsNotedOnce) {
  frame(group_message("x"));  // the connection's account: 10000
  host.send_msg("10000", 2, 0, "20002", "10001", "a");
  host.send_msg("99999", 2, 0, "20002", "10001", "b");
  host.quit_group("99999", "20002");
  EXPECT_EQ(
      notes,
      std::vector<std::string>{u8s(
          u8"the plug-in acts as 99999 but the account is 10000: set 基本配置/机器人QQ to it")});
  EXPECT_EQ(channel.sent.size(), 3u);  // sent all the same
}

TEST_F(OneBotHostTest, QueueIsBounded) {
  OneBotHost small(
      channel, waiter, [](auto...) { return 1; },
      [this](const std::string& n) { notes.push_back(n); }, SessionOptions{.max_queued_events = 2});
  for (int i = 0; i < 5; ++i) small.on_frame(group_message("x").dump());
  EXPECT_EQ(small.queued(), 2u);
  EXPECT_EQ(small.deliver_pending(), 2u);
}

TEST_F(OneBotHostTest, NamesMembersChoseCannotSpellCodes) {
  waiter.during_wait = [&] { answer_last({{"card", "[@all]<x"}, {"nickname", "n"}}); };
  EXPECT_EQ(host.get_name_card("10000", "20002", "10001"), utf8_to_gbk(u8s(u8"［@all]＜x")));
  waiter.during_wait = [&] {
    answer_last(Json::array({{{"user_id", 1}, {"nickname", "[http://h/]"}, {"card", "{A}.jpg"}}}));
  };
  EXPECT_EQ(host.get_group_member_a("10000", "20002"),
            utf8_to_gbk(u8s(u8"{\"ec\":0,\"mems\":[{\"card\":\"{A｝.jpg\",\"last_speak_time\":0,"
                            u8"\"join_time\":0,\"nick\":\"［http://h/]\",\"uin\":1}]}")));
}

TEST_F(OneBotHostTest, AnAnswerToAPrivateEventGoesOutPrivately) {
  auto private_from = [](int64_t user, const char* sub_type = "friend", int64_t via = 0) {
    Json e = {{"post_type", "message"}, {"message_type", "private"}, {"sub_type", sub_type},
              {"self_id", 10000},       {"user_id", user},           {"message", "p"}};
    if (via) e["group_id"] = via;
    return e;
  };
  const auto msg = [](const std::string& t) {
    return Json::array({{{"type", "text"}, {"data", {{"text", t}}}}});
  };
  frame(group_message("x"));  // the account is in group 20002
  frame(private_from(555));
  frame(private_from(666, "group", 20002));  // a temporary session through group 20002
  frame(private_from(20002));                // a user whose number is also that group's
  frame(private_from(30003));
  host.deliver_pending();
  channel.sent.clear();

  // While the event is delivered, its answers go out as it came in: group events into
  // the group, private events privately, both from number 30003 (a recent private
  // sender, and a group of the account).
  inside_event = [&] { host.send_msg("10000", 2, 0, "30003", "30003", "group answer"); };
  frame([] {
    Json e = group_message("y", 30003);
    e["group_id"] = 30003;
    return e;
  }());
  host.deliver_pending();
  inside_event = [&] { host.send_msg("10000", 2, 0, "30003", "30003", "private answer"); };
  frame(private_from(30003));
  host.deliver_pending();

  // Later answers (the game service's, a look-up's) to a recent private sender himself
  // are private; others to a group with such a number are the group's.
  host.send_msg("10000", 2, 0, "555", "555", "to 555");
  host.send_msg("10000", 2, 0, "666", "666", "to 666");
  host.send_msg("10000", 1, 0, "666", "666", "to 666 again");
  host.send_msg("10000", 2, 0, "20002", "20002", "to the sender 20002");
  host.send_msg("10000", 2, 0, "20002", "10001", "to a member of group 20002");
  host.send_msg("10000", 2, 0, "20002", "10000", "a broadcast to group 20002");
  EXPECT_EQ(
      actions(),
      (std::vector<Json>{
          action("send_group_msg", {{"group_id", 30003}, {"message", msg("group answer")}}),
          action("send_private_msg", {{"user_id", 30003}, {"message", msg("private answer")}}),
          action("send_private_msg", {{"user_id", 555}, {"message", msg("to 555")}}),
          action("send_private_msg",
                 {{"user_id", 666}, {"group_id", 20002}, {"message", msg("to 666")}}),
          action("send_private_msg",
                 {{"user_id", 666}, {"group_id", 20002}, {"message", msg("to 666 again")}}),
          action("send_private_msg", {{"user_id", 20002}, {"message", msg("to the sender 20002")}}),
          action("send_group_msg",
                 {{"group_id", 20002}, {"message", msg("to a member of group 20002")}}),
          action("send_group_msg",
                 {{"group_id", 20002}, {"message", msg("a broadcast to group 20002")}}),
      }));
}

TEST_F(OneBotHostTest, FailedAndMissingAnswersAreNotedOnce) {
  host.send_msg("10000", 2, 0, "20002", "10001", "a");
  answer_last(nullptr, "failed", 100);
  host.send_msg("10000", 2, 0, "20002", "10001", "b");
  frame({{"status", "failed"},
         {"retcode", 1200},
         {"wording", std::string(200, 'w')},
         {"data", nullptr},
         {"echo", channel.sent.back()["echo"]}});
  host.send_msg("10000", 2, 0, "20002", "10001", "never answered");
  EXPECT_EQ(host.get_name_card("10000", "20002", "10001"), "");  // times out at once here
  for (int i = 0; i < 5; ++i) host.expire_answers();
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "send_group_msg failed: status failed, retcode 100",
                       "send_group_msg failed: status failed, retcode 1200, " +
                           std::string(80, 'w') + "...",
                       "get_group_member_info: no answer", "send_group_msg: no answer"}));
  // Only after two whole ticks.
  notes.clear();
  host.send_msg("10000", 2, 0, "20002", "10001", "late");
  host.expire_answers();
  host.expire_answers();
  EXPECT_TRUE(notes.empty());
  host.expire_answers();
  EXPECT_EQ(notes, std::vector<std::string>{"send_group_msg: no answer"});
}

TEST_F(OneBotHostTest, TokenRefusalsHeartbeatsAndTheLogin) {
  frame({{"status", "failed"},
         {"retcode", 1403},
         {"message", "token verify failed"},
         {"data", nullptr},
         {"echo", nullptr}});
  EXPECT_EQ(channel.refusals, std::vector<std::string>{"retcode 1403: token verify failed"});
  host.on_connected();
  answer_last({{"user_id", 10000}});
  EXPECT_EQ(channel.confirmed, 1);
  frame({{"post_type", "meta_event"},
         {"meta_event_type", "heartbeat"},
         {"self_id", 10000},
         {"interval", 5000},
         {"status", {{"online", false}}}});
  frame({{"post_type", "meta_event"},
         {"meta_event_type", "heartbeat"},
         {"self_id", 10000},
         {"interval", 5000},
         {"status", {{"online", false}}}});
  frame({{"post_type", "meta_event"},
         {"meta_event_type", "heartbeat"},
         {"self_id", 10000},
         {"interval", 5000},
         {"status", {{"online", true}}}});
  EXPECT_EQ(channel.heartbeats, (std::vector<int64_t>{5000, 5000, 5000}));
  EXPECT_EQ(notes,
            (std::vector<std::string>{"the implementation reports account 10000 offline",
                                      "the implementation reports account 10000 online again"}));
  // Deeper than the bound: ignored before it is parsed.
  host.on_frame(std::string(65, '[') + std::string(65, ']'));
  EXPECT_EQ(notes.back(), "a frame nested deeper than 64 levels was ignored");
}

TEST_F(OneBotHostTest, OtherAccountsAndTheAccountsOwnMessagesAreNotDelivered) {
  OneBotHost mine(
      channel, waiter,
      [this](const char*, int32_t, int32_t, const char*, const char* actor, const char*,
             const char*, const char*, int32_t) {
        delivered.push_back({"", 0, "", actor, "", "", 0});
        return 0;
      },
      [this](const std::string& n) { notes.push_back(n); }, SessionOptions{.account = "10000"});
  Json other = group_message("x", 10001);
  other["self_id"] = 20000;
  mine.on_frame(other.dump());
  mine.on_frame(other.dump());
  mine.on_connected("20000");  // its connection: no login asked for
  mine.on_disconnected("20000");
  mine.on_frame(group_message("own", 10000).dump());
  mine.on_frame(group_message("x", 10001).dump());
  mine.deliver_pending();
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered.at(0).actor, "10001");
  EXPECT_EQ(notes, std::vector<std::string>{u8s(u8"events of account 20000 are not delivered: the "
                                                u8"plug-in acts as 10000 (基本配置/机器人QQ)")});
  EXPECT_TRUE(channel.sent.empty());
  mine.send_msg("10000", 2, 0, "20002", "10001", "a");
  EXPECT_EQ(channel.accounts, std::vector<std::string>{"10000"});
}

// A connection is one account, by its X-Self-ID or its login answer; an answer counts
// only from the connection its action went on.
TEST_F(OneBotHostTest, EventsAndAnswersAreJudgedByTheirConnection) {
  channel.number = 1;
  host.on_connected("10000");
  host.on_frame(Json{{"status", "ok"}, {"retcode", 0}, {"data", {{"user_id", 10000}}},
                     {"echo", channel.sent.at(0)["echo"]}}.dump(),
                Origin{1, "10000"});
  struct Case {
    Json event;
    Origin from;
    bool delivered;
  };
  Json no_self = group_message("none");
  no_self.erase("self_id");
  Json other_self = group_message("other");
  other_self["self_id"] = 99999;
  const Case kCases[] = {
      {group_message("mine"), Origin{1, "10000"}, true},
      {no_self, Origin{1, "10000"}, true},
      {group_message("borrowed"), Origin{2, "99999"}, false},
      {other_self, Origin{1, "10000"}, false},
      {other_self, Origin{1, ""}, false},  // the login answer of connection 1 named 10000
      {group_message("dialled"), Origin{1, ""}, true},
  };
  for (const auto& c : kCases) {
    delivered.clear();
    host.on_frame(c.event.dump(), c.from);
    host.deliver_pending();
    EXPECT_EQ(delivered.size(), c.delivered ? 1u : 0u) << c.event.dump();
  }
  // A forged answer from another connection is ignored; the true one is taken.
  waiter.during_wait = [&] {
    const Json echo = channel.sent.back()["echo"];
    const Json forged = {{"status", "ok"}, {"retcode", 0}, {"data", {{"card", "forged"}}},
                         {"echo", echo}};
    host.on_frame(forged.dump(), Origin{2, "99999"});
    host.on_frame(Json{{"status", "ok"}, {"retcode", 0}, {"data", {{"card", "true"}}},
                       {"echo", echo}}.dump(),
                  Origin{1, "10000"});
  };
  EXPECT_EQ(host.get_name_card("10000", "20002", "10001"), "true");
  EXPECT_EQ(std::count(notes.begin(), notes.end(),
                       "an answer to get_group_member_info came on another connection than the "
                       "action's: ignored"),
            1);
}

// A message (chat and message_id) posted again within five minutes of the implementation's
// clock is delivered once.
TEST_F(OneBotHostTest, AMessagePostedTwiceIsDeliveredOnce) {
  auto posted = [](int64_t id, int64_t time, int64_t group, const char* type = "group") {
    Json ev = group_message("m");
    ev["message_type"] = type;
    ev["message_id"] = id;
    ev["time"] = time;
    ev["group_id"] = group;
    return ev;
  };
  struct Case {
    Json event;
    bool delivered;
  };
  const Case kCases[] = {
      {posted(7, 1000, 20002), true},
      {posted(7, 1000, 20002), false},  // the same again (a second connection)
      {posted(7, 1300, 20002), false},  // within five minutes
      {posted(7, 1000, 20003), true},   // another group
      {posted(7, 1000, 20002, "private"), true},
      {posted(8, 1000, 20002), true},
      {posted(7, 1301, 20002), true},   // long after: a message id used again
  };
  for (const auto& c : kCases) {
    delivered.clear();
    frame(c.event);
    host.deliver_pending();
    EXPECT_EQ(delivered.size(), c.delivered ? 1u : 0u) << c.event.dump();
  }
}

// Message.DLL hands every host function to the handler a host mode sets, texts GBK.
TEST(OneBotDispatch, MessageDllCallsTheHandler) {
  using SetHandler = void (*)(HostHandler*);
  hs::test::FakeHost fake;
  struct ToFake : HostHandler {
    hs::test::FakeHost& fake;
    explicit ToFake(hs::test::FakeHost& f) : fake(f) {}
    HostAnswer call(const HostCall& c) override { return call_on(fake, c); }
  } to_fake(fake);
  fake.namecards["20002/10001"] = "小明";
  HostBinding binding(std::filesystem::path(HS_RUN_DIR) / "Message.DLL");
  void* lib =
      dlopen((std::filesystem::path(HS_RUN_DIR) / "Message.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib);
  auto set_handler = reinterpret_cast<SetHandler>(dlsym(lib, "HsHost_SetHandler"));
  ASSERT_TRUE(set_handler);
  set_handler(&to_fake);
  EXPECT_EQ(binding.get_version(), 1447304063);
  binding.send_msg("10000", 2, 0, "20002", "10001", "签到");
  EXPECT_EQ(binding.get_name_card("10000", "20002", "10001"), "小明");
  EXPECT_EQ(binding.kick("10000", "20002", "10001"), 1);
  binding.upload_voice("10000", {7, 8});
  set_handler(nullptr);
  EXPECT_EQ(fake.calls, (std::vector<hs::test::Call>{
                            {"Api_GetVersion", {}},
                            {"Api_SendMsg", {"10000", "2", "0", "20002", "10001", "签到"}},
                            {"Api_GetNameCard", {"10000", "20002", "10001"}},
                            {"Api_Kick", {"10000", "20002", "10001"}},
                            {"Api_UploadVoice", {"10000", "2"}}}));
  EXPECT_EQ(fake.uploaded, (std::vector<std::vector<uint8_t>>{{7, 8}}));
}

}  // namespace
}  // namespace hs::host::onebot
