// The host's member list text (Api_GetGroupMemberA) through the member pattern and the
// administration rows that use it: detection, kick run and both mention runs.
// Properties: every member found has a decimal account and a last-speak time that is no
// negative number; "艾特全体" mentions each member found once, in order, 31 to a message,
// one wait after each message; a detection lists exactly the members who neither spoke
// nor joined after the threshold, never the robot, the owner or an admin, and the kick
// run kicks exactly those, or nobody when the robot is a plain member.
#include <cstdint>
#include <string>
#include <vector>

#include "admin/admin_commands.h"
#include "admin/members.h"
#include "base/text.h"
#include "commands/command_block.h"
#include "fakes.h"
#include "frame/config.h"
#include "fuzz_support.h"

using hs::Gbk;

namespace {

std::span<const hs::CommandRow> admin_family() { return hs::admin_rows(); }
constexpr hs::Family kAdmin[] = {admin_family};

hs::Event say(const Gbk& text) {
  hs::Event ev;
  ev.robot = "10001";
  ev.type = 2;
  ev.source = "5000";
  ev.actor = "111";
  ev.message = text;
  return ev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  const uint8_t days = in.byte();
  const Gbk list(in.rest());

  const std::vector<hs::Member> members = hs::parse_members(list);
  std::vector<Gbk> accounts;
  for (const auto& m : members) {
    HS_FUZZ_CHECK(m.account.empty() || hs::is_decimal_number(m.account),
                  "an account that is no number");
    HS_FUZZ_CHECK(m.last_speak >= 0, "a negative last-speak time");
    if (!m.account.empty()) accounts.push_back(m.account);
  }

  hs::test::TestContext tc;
  tc.set(hs::kConfigIni, "基本配置", "机器人QQ", "10001");
  tc.set(hs::kConfigIni, "基本配置", "主人QQ", "111");
  tc.set(hs::kConfigIni, "基本配置", "回复方式", "文本回复");
  tc.ctx.robot = "10001";
  tc.host.members["5000"] = list;

  hs::run_families(tc.ctx, say("艾特全体"), kAdmin);
  Gbk expected, sent;
  size_t messages = 0;
  for (size_t i = 0; i < accounts.size(); ++i) expected += "[@" + accounts[i] + "]";
  for (const auto& call : tc.host.of("Api_SendMsg")) {
    sent += call.args[5];
    ++messages;
  }
  HS_FUZZ_CHECK(sent == expected, "the mentions are not every member once, in order");
  HS_FUZZ_CHECK(messages == (accounts.size() + 30) / 31, "not 31 mentions to a message");
  HS_FUZZ_CHECK(tc.pump.waits.size() == messages, "not one wait after each message");

  const Gbk day_text = std::to_string(days);
  const int32_t threshold = hs::speak_threshold(tc.clock.t, days);
  const hs::GroupRoles roles = hs::group_roles(members, "10001");
  std::vector<Gbk> inactive;
  for (const auto& m : members)
    if (!m.account.empty() && m.last_speak <= threshold && m.joined <= threshold &&
        !roles.protects(m.account))
      inactive.push_back(m.account);
  HS_FUZZ_CHECK(hs::list_items(hs::list_inactive(tc.ctx, "10001", "5000", days)) == inactive,
                "the detection lists other members");
  tc.host.calls.clear();
  hs::run_families(tc.ctx, say("检测" + day_text + "天未发言"), kAdmin);
  hs::run_families(tc.ctx, say("一键踢出"), kAdmin);
  std::vector<Gbk> kicked;
  for (const auto& call : tc.host.of("Api_Kick")) kicked.push_back(call.args[2]);
  HS_FUZZ_CHECK(kicked == (roles.robot_is_plain_member ? std::vector<Gbk>{} : inactive),
                "the kick run kicks other members");
  return 0;
}
