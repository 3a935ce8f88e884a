// Targets and limits through the real link, over every command that takes an amount
// or another member: a target that never played, the member's own number with leading
// zeros, and amounts and counts over the limits are refused with the reason (the limit
// named) and nothing moves; a target spelled with leading zeros is the member the host
// knows.
#include <gtest/gtest.h>

#include "fakes.h"
#include "game_service_process.h"
#include "link_client.h"

namespace hs::service {
namespace {

constexpr int kBound = 10000;

struct Member {
  test::LinkClient& link;
  Gbk id;
  Gbk say(const Gbk& name, const Gbk& argument = "") {
    link.send(name + "|" + id + "|20002" + (argument.empty() ? "" : "|" + argument));
    const Gbk head = "send|20002|" + id + "|[@" + id + "]";
    while (auto m = link.receive(kBound))
      if (m->rfind(head, 0) == 0) return m->substr(head.size());
    return "<none>";
  }
  Gbk balance() { return say("查询"); }
};

TEST(Limits, TargetsAndAmountsAreCheckedAtTheService) {
  hs::test::TempRunDir dir;
  test::GameServiceProcess service(dir.path() / "game.db", 0, {"--rules", HS_GAME_RULES});
  test::LinkClient link(service.port());
  Member me{link, "10001"}, friend_{link, "10002"};
  ASSERT_NE(me.say("充值幻币", "10001*100000").find("充值成功"), Gbk::npos);
  ASSERT_NE(me.say("购买物品", "玫瑰*2").find("购买成功"), Gbk::npos);
  ASSERT_NE(me.say("创建家族", "天下").find("成功"), Gbk::npos);
  ASSERT_NE(me.say("银行存款", "1000").find("存款成功"), Gbk::npos);
  friend_.say("查询");

  const Gbk over = "幻币数量超出上限！单次最多1000000000000幻币";
  struct Case {
    Gbk name, argument, answer;
  };
  const Case kRefused[] = {
      {"转账", "99999*10", "对方还没有开始游戏"},
      {"转账", "010001*10", "不可以自己转账给自己的哦！"},
      {"转账", "00010001*10", "不可以自己转账给自己的哦！"},
      {"转账", "000*10", "转账格式错误！请输入正确格式：\\n转账QQ*幻币数量"},
      {"转账", "10002*1000000000001", over},
      {"转账", "10002*99999999999999999999", over},
      {"赠送", "99999*玫瑰*1", "对方还没有开始游戏"},
      {"赠送", "010001*玫瑰*1", "不可以自己赠送物品给自己的哦！"},
      {"赠送", "10002*玫瑰*100001", "赠送数量不正确！请输入1到100000之间的数量"},
      {"银行存款", "1000000000001", over},
      {"银行取款", "1000000000001", over},
      {"充值幻币", "10002*1000000000001", over},
      {"充值幻币", "x*1", "充值幻币格式错误！请输入正确格式：\\n充值幻币QQ*充值数量"},
      {"捐献幻币", "1000000000001", over},
      {"购买物品", "玫瑰*100001", "数量不正确！请输入1到100000之间的数量"},
      {"购买种子", "白菜*100001", "数量不正确！请输入1到100000之间的数量"},
      {"出售", "白菜*100001", "数量不正确！请输入1到100000之间的数量"},
      {"宠物PK", "010001", "不可以自己和自己宠物PK"},
      {"创建家族", "天|下", "创建失败哦！家族名称不能含有“|”或“*”"},
      {"发放福利", "1000000000001", over},
      {"转让家族", "010001", "不可以自己转让家族给自己"},
      {"发红包", "1000000000001*1", over},
      {"发红包", "10*101", "红包个数不正确！请输入1到100之间的个数"},
      {"求婚", "99999", "对方还没有开始游戏"},
      {"求婚", "0010001", "不可以向自己求婚哦！"},
  };
  const Gbk mine = me.balance(), theirs = friend_.balance();
  for (const auto& c : kRefused) {
    EXPECT_EQ(me.say(c.name, c.argument), c.answer) << c.name << " " << c.argument;
    EXPECT_EQ(me.balance(), mine) << c.name << " " << c.argument;
  }
  EXPECT_EQ(friend_.balance(), theirs);
  EXPECT_NE(me.say("我的背包").find("玫瑰 x2"), Gbk::npos);
  // No refusal opened the phantom's account.
  EXPECT_EQ(me.say("转账", "99999*1"), "对方还没有开始游戏");

  // Leading zeros name the member the host knows.
  EXPECT_EQ(me.say("转账", "0010002*10").rfind("转账成功！已向10002转账10幻币", 0), 0u);
  EXPECT_EQ(me.say("赠送", "010002*玫瑰*1").rfind("赠送成功！你将1个玫瑰送给了10002\\n", 0), 0u);
  EXPECT_NE(friend_.balance().find("幻币：10\\n"), Gbk::npos) << friend_.balance();
}

}  // namespace
}  // namespace hs::service
