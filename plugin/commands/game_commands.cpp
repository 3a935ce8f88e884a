#include "commands/game_commands.h"

#include "commands/game_args.h"
#include "frame/config.h"
#include "base/text.h"
#include "connection/link.h"
#include "reply/reply.h"

namespace hs {
namespace {

using namespace hs::game;

// Answers go to the event's group, addressed to the sender, in the configured mode.
void answer(Context& ctx, const Event& ev, const Gbk& text) {
  reply_configured(ctx, ctx.robot, 2, 0, ev.source, ev.actor, text);
}

void forward(Context& ctx, const Event& ev, const CommandRow& row, const Gbk& argument) {
  if (ctx.link) ctx.link->send_command(row.keyword, ev.actor, ev.source, argument);
}

Gbk mention(const Event& ev) { return "[@" + ev.actor + "]"; }

// 1. Commands without argument.
Flow plain(Context& ctx, const Event& ev, const CommandRow& row) {
  forward(ctx, ev, row, "");
  return Flow::Continue;
}

// 2. Text argument commands.
enum class RestRule { Rest, KeepSpaces, SpacesFirst };
struct TextArg {
  RestRule rule;
  bool required;
  size_t max_bytes;  // 0 = no bound
  const char* empty_refusal;
  const char* long_refusal;
};

Gbk take_rest(RestRule rule, GbkView message, GbkView k) {
  switch (rule) {
    case RestRule::Rest: return rest(message, k);
    case RestRule::KeepSpaces: return rest_keeping_spaces(message, k);
    case RestRule::SpacesFirst: return rest_spaces_first(message, k);
  }
  return {};
}

Flow text_arg(Context& ctx, const Event& ev, const CommandRow& row) {
  const auto& form = *static_cast<const TextArg*>(row.data);
  Gbk arg = take_rest(form.rule, ev.message, row.keyword);
  if (form.required && arg.empty()) {
    answer(ctx, ev, form.empty_refusal);
  } else if (form.max_bytes && arg.size() > form.max_bytes) {
    answer(ctx, ev, form.long_refusal);
  } else {
    forward(ctx, ev, row, arg);
  }
  return Flow::Continue;
}

const TextArg kItemDetail{RestRule::KeepSpaces, true, 0, "格式错误哦！\\n物品详情+物品名", ""};
const TextArg kJoinClan{RestRule::Rest, true, 10, "加入失败哦！家族名称不可为空", "加入失败哦！欲加入家族名称长度不符合"};
const TextArg kDonate{RestRule::Rest, true, 0, "捐献幻币失败哦！请输出捐献的幻币额度", ""};
const TextArg kBuyWeapon{RestRule::Rest, true, 0, "购买武器失败哦！请输入购买的探险武器名称", ""};
const TextArg kUseWeapon{RestRule::Rest, false, 0, "", ""};
const TextArg kViewClan{RestRule::Rest, true, 0, "请输入要查看的家族名称", ""};
const TextArg kSeedDetail{RestRule::SpacesFirst, true, 0, "格式错误哦！\\n种子详情+种子名", ""};
const TextArg kPetDetail{RestRule::SpacesFirst, true, 0, "格式错误哦！\\n宠物详情+宠物名", ""};
const TextArg kCatchPet{RestRule::SpacesFirst, true, 0, "格式错误哦！\\n捕捉宠物+宠物名", ""};
const TextArg kReleasePet{RestRule::SpacesFirst, true, 0, "格式错误哦！\\n宠物放生+宠物名", ""};
const TextArg kFightPet{RestRule::SpacesFirst, true, 0, "格式错误哦！\\n出战宠物+宠物名", ""};
const TextArg kViewPet{RestRule::SpacesFirst, true, 0, "格式错误哦！\\n查看宠物+宠物名", ""};

// 3. Filtered names.
struct FilteredName {
  bool tidy;
  bool required;
  size_t max_bytes;
  const char* empty_refusal;
  const char* long_refusal;
  const char* word_refusal;  // followed by the word and "]"
};
const FilteredName kCreateClan{false, true, 10, "创建失败哦！家族名称不可为空", "创建失败哦！家族名称长度不符合",
                               "创建家族失败！家族名中含有关键字["};
const FilteredName kDeclaration{true, false, 40, "", "更改家族宣言失败！长度过长", "更改家族宣言失败！宣言中含有关键字["};

Flow filtered_name(Context& ctx, const Event& ev, const CommandRow& row) {
  const auto& form = *static_cast<const FilteredName*>(row.data);
  Gbk arg = rest(ev.message, row.keyword);
  if (form.tidy) arg = tidy_line_breaks(arg);
  if (form.required && arg.empty()) {
    answer(ctx, ev, form.empty_refusal);
  } else if (arg.size() > form.max_bytes) {
    answer(ctx, ev, form.long_refusal);
  } else if (Gbk word = first_filtered_word(arg); !word.empty()) {
    answer(ctx, ev, form.word_refusal + word + "]");
  } else {
    forward(ctx, ev, row, arg);
  }
  return Flow::Continue;
}

// 4. Number argument commands: the digits of the rest.
enum class NumberRule { NonZero, NonZeroMention, Plot, RankDefaultOne, NotEmpty, PetPk };
struct NumberArg {
  NumberRule rule;
  const char* refusal;
};

Gbk plot_message(GbkView x) {
  Gbk X(x);
  return "请输入需要" + X + "的土地序号\\n格式：" + X + "+序号\\n例：" + X + "1，" + X + "2，" + X + "3，" + X + "4";
}

Flow number_arg(Context& ctx, const Event& ev, const CommandRow& row) {
  const auto& form = *static_cast<const NumberArg*>(row.data);
  Gbk digits = digit_filter(rest(ev.message, row.keyword));
  switch (form.rule) {
    case NumberRule::NonZero:
      if (is_zero_value(digits)) return answer(ctx, ev, form.refusal), Flow::Continue;
      break;
    case NumberRule::NonZeroMention:
      if (is_zero_value(digits)) return answer(ctx, ev, mention(ev) + form.refusal), Flow::Continue;
      break;
    case NumberRule::Plot:
      if (is_zero_value(digits)) return answer(ctx, ev, plot_message(row.keyword)), Flow::Continue;
      break;
    case NumberRule::RankDefaultOne:
      if (is_zero_value(digits)) digits = "1";
      break;
    case NumberRule::NotEmpty:
      if (digits.empty()) return answer(ctx, ev, form.refusal), Flow::Continue;
      break;
    case NumberRule::PetPk:
      if (digits == ev.actor) return answer(ctx, ev, "不可以自己和自己宠物PK"), Flow::Continue;
      if (digits.empty() || digits.size() > 20) return answer(ctx, ev, form.refusal), Flow::Continue;
      break;
  }
  forward(ctx, ev, row, digits);
  return Flow::Continue;
}

const NumberArg kWelfare{NumberRule::NonZeroMention, "输入要发放福利金额"};
const NumberArg kDeadCheck{NumberRule::NonZeroMention, "请输入检测死人的天数设定\\n例：死人检测7【7天】"};
const NumberArg kPlot{NumberRule::Plot, ""};
const NumberArg kRank{NumberRule::RankDefaultOne, ""};
const NumberArg kDeposit{NumberRule::NotEmpty, "请输入要存款的幻币数值"};
const NumberArg kWithdraw{NumberRule::NotEmpty, "请输入要取款的幻币数值"};
const NumberArg kPetPk{NumberRule::PetPk, "请输入正确的QQ号或艾特\\n宠物PK+QQ\\n宠物PK+@QQ"};

// 5. Member commands: a member by number or by mention code.
struct MemberArg {
  const char* a;
  const char* b;
  const char* c;
  bool no_self;
};

Flow member_arg(Context& ctx, const Event& ev, const CommandRow& row) {
  const auto& form = *static_cast<const MemberArg*>(row.data);
  Gbk r = rest(ev.message, row.keyword);
  if (r.size() > 14 || r.size() < 5) return answer(ctx, ev, form.a), Flow::Continue;
  Gbk k(row.keyword);
  Gbk member = ev.message.find("[@") != Gbk::npos ? text_between(ev.message, k + "[@", "]")
                                                 : rest_keeping_spaces(ev.message, k);
  if (member.empty()) return answer(ctx, ev, form.c), Flow::Continue;
  if (member.size() > 10 || member.size() < 5) return answer(ctx, ev, form.b), Flow::Continue;
  if (form.no_self && member == ev.actor)
    return answer(ctx, ev, mention(ev) + "不可以自己转让家族给自己"), Flow::Continue;
  forward(ctx, ev, row, member);
  return Flow::Continue;
}

const MemberArg kRemoveMember{"请输入需移除成员正确的QQ号或艾特",
                              "移除成员失败,请输入正确的QQ\\n格式：移除成员+QQ\\n移除成员+@QQ",
                              "移除成员失败哦！对象不可为空\\n格式：移除成员+QQ\\n移除成员+@QQ", false};
const MemberArg kAddAdmin{"添加管理失败了！请输入正确的QQ号或艾特",
                          "添加管理失败,请输入正确的QQ\\n格式：添加管理+QQ\\n添加管理+@QQ",
                          "添加管理失败哦！对象不可为空\\n格式：添加管理+QQ\\n添加管理+@QQ", false};
const MemberArg kRemoveAdmin{"撤下管理失败了！请输入正确的QQ号或艾特",
                             "撤下管理失败,请输入正确的QQ\\n格式：撤下管理+QQ\\n撤下管理+@QQ",
                             "撤下管理失败哦！对象不可为空\\n格式：撤下管理+QQ\\n撤下管理+@QQ", false};
const MemberArg kTransferClan{"转让家族失败，请输入正确的QQ号或艾特",
                              "转让家族失败哦！对象不可为空\\n格式：转让家族+QQ\\n转让家族+@QQ",
                              "转让家族失败哦！对象不可为空\\n格式：转让家族+QQ\\n转让家族+@QQ", true};

// 6. Recipient commands: K + recipient + "*" + the rest of the argument.
enum class RecipientKind { Transfer, Gift, Recharge };
struct RecipientArg {
  RecipientKind kind;
  size_t min_bytes, max_bytes;  // bounds of the first field
  const char* format;
  const char* r1;
  const char* r2;
  const char* not_digits;  // R1, or R3 for "充值幻币"
  const char* self;        // "" = no self refusal
  const char* zero;        // amount 0 / empty item
};

const RecipientArg kTransfer{RecipientKind::Transfer, 9, 17, "转账格式错误！请输入正确格式：\\n转账QQ*幻币数量",
                             "转账失败！请输入正确的QQ号码或艾特", "转账失败！QQ号不正确，请正确输入",
                             "转账失败！请输入正确的QQ号码或艾特", "不可以自己转账给自己的哦！",
                             "转账幻币数量不可为空！请输入正确格式：\\n转账QQ*幻币数量"};
const RecipientArg kGift{RecipientKind::Gift, 9, 17, "赠送格式错误！请输入正确格式：\\n赠送QQ*物品\\n赠送QQ*物品*数量",
                         "赠送失败！请输入正确的QQ号码或艾特", "赠送失败！QQ号不正确，请正确输入",
                         "赠送失败！请输入正确的QQ号码或艾特", "不可以自己赠送物品给自己的哦！",
                         "赠送物品不可为空！请输入正确格式：\\n赠送QQ*物品\\n赠送QQ*物品*数量"};
const RecipientArg kRecharge{RecipientKind::Recharge, 13, 21, "转账格式错误！请输入正确格式：\\n充值幻币QQ*充值数量",
                             "充值失败！请输入正确的QQ号码或艾特", "充值幻币失败！QQ号不正确，请正确输入",
                             "充值幻币失败！请输入正确的QQ号码或艾特", "",
                             "充值幻币数量不可为空！请输入正确格式：\\n充值幻币QQ*充值数量"};

Flow recipient_arg(Context& ctx, const Event& ev, const CommandRow& row) {
  const auto& form = *static_cast<const RecipientArg*>(row.data);
  const Gbk& msg = ev.message;
  Gbk k(row.keyword);
  if (msg.find('*') == Gbk::npos) return answer(ctx, ev, form.format), Flow::Continue;
  Gbk f1_typed = field(msg, 1);
  Gbk f1 = remove_spaces(f1_typed);
  if (f1.size() > form.max_bytes || f1.size() < form.min_bytes) return answer(ctx, ev, form.r1), Flow::Continue;
  Gbk x = msg.find("[@") != Gbk::npos ? text_between(f1, k + "[@", "]") : remove_all(f1, k);
  if (x.size() > 10 || x.size() < 5) return answer(ctx, ev, form.r2), Flow::Continue;
  if (!only_digits(x)) return answer(ctx, ev, form.not_digits), Flow::Continue;
  if (*form.self && x == ev.actor) return answer(ctx, ev, form.self), Flow::Continue;

  Gbk second = field(msg, 2);
  if (form.kind == RecipientKind::Gift) {
    if (second.empty()) return answer(ctx, ev, form.zero), Flow::Continue;
    Gbk count = remove_all(msg, f1_typed + "*" + second).empty() ? Gbk() : field(msg, 3);
    if (count.empty()) count = "1";
    forward(ctx, ev, row, x + "*" + second + "*" + count);
    return Flow::Continue;
  }
  Gbk amount = integer_value(second);
  if (amount == "0") return answer(ctx, ev, form.zero), Flow::Continue;
  forward(ctx, ev, row, x + "*" + amount);
  return Flow::Continue;
}

// 7. Name and count commands.
struct BuyArg {
  RestRule rule_without_star;
  const char* refusal;
};
const BuyArg kBuyItem{RestRule::KeepSpaces, "格式错误哦！\\n购买物品+物品名\\n或购买物品+物品名*购买数量"};
const BuyArg kBuySeed{RestRule::SpacesFirst, "格式错误哦！\\n购买种子+种子名\\n或购买种子+种子名*购买数量"};

Flow buy(Context& ctx, const Event& ev, const CommandRow& row) {
  const auto& form = *static_cast<const BuyArg*>(row.data);
  Gbk name, count;
  if (ev.message.find('*') == Gbk::npos) {
    name = take_rest(form.rule_without_star, ev.message, row.keyword);
    count = "1";
  } else {
    name = remove_all(field(ev.message, 1), row.keyword);
    count = field(ev.message, 2);
  }
  if (name.empty()) return answer(ctx, ev, form.refusal), Flow::Continue;
  forward(ctx, ev, row, name + "*" + count);
  return Flow::Continue;
}

Flow plant(Context& ctx, const Event& ev, const CommandRow& row) {
  if (ev.message.find('*') == Gbk::npos)
    return answer(ctx, ev, "请输入正确格式\\n种植+序号*种子名\\n例：种植1*南瓜"), Flow::Continue;
  Gbk r = rest_keeping_spaces(ev.message, row.keyword);
  Gbk plot = field(r, 1), seed = field(r, 2);
  if (plot.empty()) return answer(ctx, ev, "请输入种植土地序号\\n例：种植1*南瓜"), Flow::Continue;
  if (seed.empty()) return answer(ctx, ev, "请输入种植的种子名\\n例：种植1*南瓜"), Flow::Continue;
  forward(ctx, ev, row, plot + "*" + seed);
  return Flow::Continue;
}

Flow sell(Context& ctx, const Event& ev, const CommandRow& row) {
  if (ev.message.find('*') == Gbk::npos)
    return answer(ctx, ev, "出售格式错误！请输入正确格式：\\n出售+农作物名*出售数量"), Flow::Continue;
  Gbk r = rest_keeping_spaces(ev.message, row.keyword);
  Gbk crop = field(r, 1), count = digit_filter(field(r, 2));
  if (crop.empty())
    return answer(ctx, ev, "出售农作物名不可为空\\n请输入正确格式：\\n出售+农作物名*出售数量"), Flow::Continue;
  if (count.empty())
    return answer(ctx, ev, "出售农作物名数量不可为空\\n请输入正确格式：\\n出售+农作物名*出售数量"), Flow::Continue;
  forward(ctx, ev, row, crop + "*" + count);
  return Flow::Continue;
}

// 8. Privileged commands: other senders get no answer and nothing is forwarded.
Flow notice(Context& ctx, const Event& ev, const CommandRow& row) {
  if (!is_privileged(ctx, ev.actor)) return Flow::Continue;
  Gbk arg = rest_keeping_spaces(ev.message, row.keyword);
  if (arg.empty()) return answer(ctx, ev, "请输入发布通知内容"), Flow::Continue;
  forward(ctx, ev, row, arg);
  return Flow::Continue;
}

Flow recharge(Context& ctx, const Event& ev, const CommandRow& row) {
  if (!is_privileged(ctx, ev.actor)) return Flow::Continue;
  return recipient_arg(ctx, ev, row);
}

// 9. "说": the robot repeats the text where it was said.
Flow say(Context& ctx, const Event& ev, const CommandRow& row) {
  reply_configured(ctx, ev.robot, ev.type, ev.subtype, ev.source, ev.actor, ev.message.substr(2));
  return Flow::Continue;
}

constexpr Types G = Types::GroupOnly;
#define PLAIN(k) CommandRow{Match::Exact, k, "", G, false, "", plain}
#define ROW(k, h, d) CommandRow{Match::Prefix, k, "", G, false, "", h, &d}

const CommandRow kGameRows[] = {
    PLAIN("签到"), PLAIN("夺宝"), PLAIN("查询"), PLAIN("充值会员"), PLAIN("会员查询"), PLAIN("物品商城"),
    ROW("物品详情", text_arg, kItemDetail),
    ROW("购买物品", buy, kBuyItem),
    ROW("赠送", recipient_arg, kGift),
    ROW("创建家族", filtered_name, kCreateClan),
    ROW("加入家族", text_arg, kJoinClan),
    PLAIN("家族信息"), PLAIN("领取福利"),
    ROW("捐献幻币", text_arg, kDonate),
    PLAIN("退出家族"),
    ROW("移除成员", member_arg, kRemoveMember),
    ROW("添加管理", member_arg, kAddAdmin),
    PLAIN("管理列表"),
    ROW("撤下管理", member_arg, kRemoveAdmin),
    ROW("购买武器", text_arg, kBuyWeapon),
    ROW("更改宣言", filtered_name, kDeclaration),
    ROW("使用武器", text_arg, kUseWeapon),
    ROW("查看家族", text_arg, kViewClan),
    PLAIN("武器商城"), PLAIN("我的背包"), PLAIN("开始探险"), PLAIN("攻击"), PLAIN("退出探险"), PLAIN("继续探险"),
    PLAIN("恢复血量"), PLAIN("我的武器"), PLAIN("成员列表"), PLAIN("家族升级"),
    ROW("转让家族", member_arg, kTransferClan),
    ROW("发放福利", number_arg, kWelfare),
    ROW("死人检测", number_arg, kDeadCheck),
    PLAIN("销毁家族"), PLAIN("一键移除"), PLAIN("确认销毁"), PLAIN("取消销毁"), PLAIN("确认退出"), PLAIN("取消退出"),
    PLAIN("确认转让"), PLAIN("取消转让"), PLAIN("查看死人"), PLAIN("种子商城"), PLAIN("宠物列表"), PLAIN("PK战绩"),
    ROW("购买种子", buy, kBuySeed),
    CommandRow{Match::Prefix, "种植", "", G, false, "", plant},
    ROW("施肥", number_arg, kPlot), ROW("铲除", number_arg, kPlot), ROW("除虫", number_arg, kPlot),
    ROW("摘取", number_arg, kPlot),
    ROW("种子详情", text_arg, kSeedDetail),
    ROW("宠物详情", text_arg, kPetDetail),
    ROW("捕捉宠物", text_arg, kCatchPet),
    ROW("宠物放生", text_arg, kReleasePet),
    ROW("出战宠物", text_arg, kFightPet),
    ROW("查看宠物", text_arg, kViewPet),
    ROW("宠物PK", number_arg, kPetPk),
    PLAIN("种子背包"), PLAIN("我的农场"), PLAIN("农场仓库"), PLAIN("扩建土地"), PLAIN("宠物背包"), PLAIN("宠物挂机"),
    PLAIN("退出挂机"), PLAIN("逃跑"), PLAIN("进入副本"), PLAIN("寻找怪物"), PLAIN("退出副本"),
    ROW("幻币排行", number_arg, kRank), ROW("魅力排行", number_arg, kRank), ROW("家族排行", number_arg, kRank),
    ROW("会员排行", number_arg, kRank), ROW("签到排行", number_arg, kRank),
    PLAIN("扩建宠物槽"), PLAIN("攻击魔尊"),
    ROW("银行存款", number_arg, kDeposit),
    ROW("银行取款", number_arg, kWithdraw),
};

const CommandRow kTransferRows[] = {ROW("转账", recipient_arg, kTransfer)};
const CommandRow kSellRows[] = {CommandRow{Match::Prefix, "出售", "", G, false, "", sell}};
const CommandRow kPrivilegedRows[] = {
    CommandRow{Match::Prefix, "发布通知", "", G, false, "", notice},
    CommandRow{Match::Prefix, "充值幻币", "", G, false, "", recharge, &kRecharge},
};
const CommandRow kSayRows[] = {CommandRow{Match::Prefix, "说", "", Types::Any, false, "", say}};

#undef PLAIN
#undef ROW

}  // namespace

bool is_privileged(Context& ctx, GbkView account) {
  if (account.empty()) return false;
  Gbk list = service_setting(ctx, "特权账号");
  if (list.empty()) return is_master(ctx, account);
  for (const auto& entry : split(list, "|"))
    if (entry == account) return true;
  return false;
}

std::span<const CommandRow> game_rows() { return kGameRows; }
std::span<const CommandRow> game_transfer_rows() { return kTransferRows; }
std::span<const CommandRow> game_sell_rows() { return kSellRows; }
std::span<const CommandRow> game_privileged_rows() { return kPrivilegedRows; }
std::span<const CommandRow> game_say_rows() { return kSayRows; }

}  // namespace hs
