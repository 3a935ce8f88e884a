#include "reply/reply.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "frame/config.h"
#include "reply/voice_reply.h"

namespace hs {
namespace {

using test::Call;
using test::TestContext;

class FakeVoice : public VoiceReply {
 public:
  std::vector<Call> calls;
  void reply(Context& ctx, const Gbk& robot, int32_t type, int32_t subtype, const Gbk& group,
             const Gbk& target, const Gbk& content) override {
    calls.push_back(
        {"voice", {robot, std::to_string(type), std::to_string(subtype), group, target, content}});
  }
};

const Gbk kHead =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
    "<msg flag='2' serviceID='1'  brief='幻枢' templateID='1'  action='plugin' >";

// An answer whose card shows which builder made it: image codes are pictures of the
// builder's layout, except in the service card, which leaves them as text.
const Gbk kContent = "{A}.jpg";
const Call kPicLink{"Api_GuidGetPicLink", {"{A}.jpg"}};
Gbk picture_card(GbkView layout) {
  return kHead + "<item layout=\"" + Gbk(layout) +
         "\"><picture cover=\"http://p/a\" /></item></msg>";
}
const Gbk kServiceXml =
    kHead +
    "<item  layout=\"0\">\r\n<summary color=\"#FF1493\" size=\"25\">{A}.jpg</summary></item>\r\n"
    "</msg>";

enum class Op { Configured, TextOrCard, TextOrPicture, FromService };
enum class Form { Text, Standard, Menu, Picture, Service, Voice, Nothing };

void run(Context& ctx, Op op) {
  switch (op) {
    case Op::Configured:
      reply_configured(ctx, "10001", 2, 3, "123", "888", kContent);
      break;
    case Op::TextOrCard:
      reply_text_or_card(ctx, "10001", 2, 3, "123", "888", kContent);
      break;
    case Op::TextOrPicture:
      reply_text_or_picture(ctx, "10001", 2, 3, "123", "888", kContent);
      break;
    case Op::FromService:
      reply_from_service(ctx, "10001", 2, 3, "123", kContent);
      break;
  }
}

std::vector<Call> expected_calls(Op op, Form form) {
  const Gbk target = op == Op::FromService ? "10001" : "888";
  auto card = [&](const Gbk& xml) {
    return Call{"Api_SendObjectMsg", {"10001", "2", "123", target, xml, "3"}};
  };
  switch (form) {
    case Form::Text:
      return {{"Api_SendMsg", {"10001", "2", "3", "123", target, kContent}}};
    case Form::Standard:
      return {kPicLink, card(picture_card("4"))};
    case Form::Menu:
      return {kPicLink, card(picture_card("5"))};
    case Form::Picture:
      return {kPicLink, card(picture_card("0"))};
    case Form::Service:
      return {card(kServiceXml)};
    case Form::Voice:
    case Form::Nothing:
      return {};
  }
  return {};
}

TEST(Reply, FormFollowsTheReplyMode) {
  struct Case {
    const char* mode;
    Op op;
    Form form;
  };  // mode nullptr: key missing
  const Case kCases[] = {
      {"文本回复", Op::Configured, Form::Text},       {"文本回复", Op::TextOrCard, Form::Text},
      {"文本回复", Op::TextOrPicture, Form::Text},    {"文本回复", Op::FromService, Form::Text},
      {"卡片回复", Op::Configured, Form::Standard},   {"卡片回复", Op::TextOrCard, Form::Menu},
      {"卡片回复", Op::TextOrPicture, Form::Picture}, {"卡片回复", Op::FromService, Form::Service},
      {"语音回复", Op::Configured, Form::Voice},      {"语音回复", Op::TextOrCard, Form::Menu},
      {"语音回复", Op::TextOrPicture, Form::Picture}, {"语音回复", Op::FromService, Form::Service},
      {nullptr, Op::Configured, Form::Standard},      {nullptr, Op::TextOrCard, Form::Menu},
      {nullptr, Op::TextOrPicture, Form::Picture},    {nullptr, Op::FromService, Form::Service},
      {"", Op::Configured, Form::Standard},           {"文本", Op::Configured, Form::Standard},
      {"文本回复 ", Op::TextOrCard, Form::Text},  // INI values are trimmed on reading
  };
  for (const auto& c : kCases) {
    TestContext t;
    FakeVoice voice;
    t.ctx.voice = &voice;
    t.ctx.robot = "55555";
    t.host.piclinks = {{"{A}.jpg", "http://p/a"}};
    if (c.mode) t.set(kConfigIni, "基本配置", "回复方式", c.mode);
    run(t.ctx, c.op);
    const Gbk label =
        Gbk(c.mode ? c.mode : "(missing)") + " op " + std::to_string(static_cast<int>(c.op));
    EXPECT_EQ(t.host.calls, expected_calls(c.op, c.form)) << label;
    const std::vector<Call> voiced =
        c.form == Form::Voice
            ? std::vector<Call>{{"voice", {"10001", "2", "3", "123", "888", kContent}}}
            : std::vector<Call>{};
    EXPECT_EQ(voice.calls, voiced) << label;
  }
}

TEST(Reply, VoiceModeWithoutVoiceReplySendsNothing) {
  TestContext t;
  t.set(kConfigIni, "基本配置", "回复方式", "语音回复");
  reply_configured(t.ctx, "10001", 2, 0, "123", "888", "你好");
  EXPECT_TRUE(t.host.calls.empty());
}

TEST(Reply, ModeIsReadAtEachReply) {
  TestContext t;
  t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  reply_configured(t.ctx, "1", 2, 0, "123", "888", "a");
  t.set(kConfigIni, "基本配置", "回复方式", "卡片回复");
  reply_configured(t.ctx, "1", 2, 0, "123", "888", "a");
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{{"Api_SendMsg", {"1", "2", "0", "123", "888", "a"}},
                               {"Api_SendObjectMsg",
                                {"1", "2", "123", "888",
                                 kHead + "<item  layout=\"0\">\r\n<summary color=\"#FF1493\" "
                                         "size=\"25\">a</summary></item>\r\n</msg>",
                                 "0"}}}));
}

TEST(Reply, MentionReplyAddressesTheSenderWithTheRobotAccount) {
  TestContext t;
  t.ctx.robot = "10001";
  t.host.namecards = {{"123/888", "小明"}};
  t.set(kConfigIni, "基本配置", "回复方式", "文本回复");
  mention_reply(t.ctx, "123", "888", "]请输入要查询天气的地区");
  t.set(kConfigIni, "基本配置", "回复方式", "卡片回复");
  mention_reply(t.ctx, "123", "888", "]请输入要查询天气的地区");
  EXPECT_EQ(t.host.calls,
            (std::vector<Call>{
                {"Api_SendMsg", {"10001", "2", "0", "123", "888", "[@888]请输入要查询天气的地区"}},
                {"Api_GetNameCard", {"10001", "123", "888"}},
                {"Api_SendObjectMsg",
                 {"10001", "2", "123", "888",
                  kHead + "<item  layout=\"0\">\r\n<summary color=\"#FF1493\" "
                          "size=\"25\">小明请输入要查询天气的地区"
                          "</summary></item>\r\n</msg>",
                  "0"}}}));
}

// Without a host nothing is answered in any form: no voice is made either, and the
// host that was detached hears nothing.
TEST(Reply, NoHostAnswersNothingInAnyForm) {
  TestContext t;
  FakeVoice voice;
  t.ctx.voice = &voice;
  t.ctx.host = nullptr;
  for (const char* mode : {"文本回复", "卡片回复", "语音回复"}) {
    SCOPED_TRACE(mode);
    t.set(kConfigIni, "基本配置", "回复方式", mode);
    reply_configured(t.ctx, "1", 2, 0, "123", "888", "a");
    reply_from_service(t.ctx, "1", 2, 0, "123", "a");
    mention_reply(t.ctx, "123", "888", "]b");
  }
  EXPECT_TRUE(voice.calls.empty());
  EXPECT_TRUE(t.host.calls.empty());
  // The same voice reply answers once a host is there.
  t.ctx.host = &t.host;
  reply_configured(t.ctx, "1", 2, 0, "123", "888", "a");
  EXPECT_EQ(voice.calls, (std::vector<Call>{{"voice", {"1", "2", "0", "123", "888", "a"}}}));
}

}  // namespace
}  // namespace hs
