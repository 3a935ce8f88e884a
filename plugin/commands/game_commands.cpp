#include "commands/game_commands.h"

#include <optional>
#include <variant>

#include "base/text.h"
#include "commands/game_args.h"
#include "connection/link.h"
#include "frame/config.h"
#include "reply/reply.h"

namespace hs {
namespace {

using namespace hs::game;

void forward(Context& ctx, const Event& ev, const CommandRow& row, const Gbk& argument) {
  if (ctx.link) ctx.link->send_command(row.keyword, ev.actor, ev.source, argument);
}

Gbk mention(const Event& ev) { return "[@" + ev.actor + "]"; }

// The answer a malformed argument gets instead of being forwarded.
struct Refusal {
  Gbk text;
};

void forward_or_refuse(Context& ctx, const Event& ev, const CommandRow& row,
                       const std::variant<Gbk, Refusal>& argument) {
  if (const auto* refusal = std::get_if<Refusal>(&argument)) {
    answer(ctx, ev, refusal->text);
  } else {
    forward(ctx, ev, row, std::get<Gbk>(argument));
  }
}

// Commands without argument.
Flow plain(Context& ctx, const Event& ev, const CommandRow& row) {
  forward(ctx, ev, row, "");
  return Flow::Continue;
}

// Text argument commands.
enum class RestRule { Rest, KeepSpaces, SpacesFirst };
struct TextArg {
  RestRule rule;
  bool required;
  size_t max_bytes;  // 0 = no bound
  const char* empty_refusal;
  const char* long_refusal;
};

Gbk take_rest(RestRule rule, GbkView message, GbkView keyword) {
  switch (rule) {
    case RestRule::Rest:
      return rest(message, keyword);
    case RestRule::KeepSpaces:
      return rest_keeping_spaces(message, keyword);
    case RestRule::SpacesFirst:
      return rest_spaces_first(message, keyword);
  }
  return {};
}

Flow text_arg(Context& ctx, const Event& ev, const CommandRow& row, const TextArg& form) {
  const Gbk argument = take_rest(form.rule, ev.message, row.keyword);
  if (form.required && argument.empty()) {
    answer(ctx, ev, form.empty_refusal);
  } else if (form.max_bytes && argument.size() > form.max_bytes) {
    answer(ctx, ev, form.long_refusal);
  } else {
    forward(ctx, ev, row, argument);
  }
  return Flow::Continue;
}

const WithForm<TextArg> kItemDetail{
    text_arg, {RestRule::KeepSpaces, true, 0, "格式错误哦！\\n物品详情+物品名", ""}};
const WithForm<TextArg> kJoinClan{text_arg,
                                  {RestRule::Rest, true, 10, "加入失败哦！家族名称不可为空",
                                   "加入失败哦！欲加入家族名称长度不符合"}};
const WithForm<TextArg> kDonate{
    text_arg, {RestRule::Rest, true, 0, "捐献幻币失败哦！请输入捐献的幻币额度", ""}};
const WithForm<TextArg> kBuyWeapon{
    text_arg, {RestRule::Rest, true, 0, "购买武器失败哦！请输入购买的探险武器名称", ""}};
const WithForm<TextArg> kRedPacket{
    text_arg,
    {RestRule::Rest, true, 0, "发红包格式错误！请输入正确格式：\\n发红包幻币数量*个数", ""}};
const WithForm<TextArg> kUseWeapon{text_arg, {RestRule::Rest, false, 0, "", ""}};
const WithForm<TextArg> kViewClan{text_arg,
                                  {RestRule::Rest, true, 0, "请输入要查看的家族名称", ""}};
const WithForm<TextArg> kSeedDetail{
    text_arg, {RestRule::SpacesFirst, true, 0, "格式错误哦！\\n种子详情+种子名", ""}};
const WithForm<TextArg> kPetDetail{
    text_arg, {RestRule::SpacesFirst, true, 0, "格式错误哦！\\n宠物详情+宠物名", ""}};
const WithForm<TextArg> kCatchPet{
    text_arg, {RestRule::SpacesFirst, true, 0, "格式错误哦！\\n捕捉宠物+宠物名", ""}};
const WithForm<TextArg> kReleasePet{
    text_arg, {RestRule::SpacesFirst, true, 0, "格式错误哦！\\n宠物放生+宠物名", ""}};
const WithForm<TextArg> kFightPet{
    text_arg, {RestRule::SpacesFirst, true, 0, "格式错误哦！\\n出战宠物+宠物名", ""}};
const WithForm<TextArg> kViewPet{
    text_arg, {RestRule::SpacesFirst, true, 0, "格式错误哦！\\n查看宠物+宠物名", ""}};

// Filtered names.
struct FilteredName {
  bool tidy;
  bool required;
  size_t max_bytes;
  const char* empty_refusal;
  const char* long_refusal;
  const char* word_refusal;  // followed by the word and "]"
};

Flow filtered_name(Context& ctx, const Event& ev, const CommandRow& row, const FilteredName& form) {
  Gbk argument = rest(ev.message, row.keyword);
  if (form.tidy) argument = tidy_line_breaks(argument);
  if (form.required && argument.empty()) {
    answer(ctx, ev, form.empty_refusal);
  } else if (argument.size() > form.max_bytes) {
    answer(ctx, ev, form.long_refusal);
  } else if (Gbk word = first_filtered_word(argument); !word.empty()) {
    answer(ctx, ev, form.word_refusal + word + "]");
  } else {
    forward(ctx, ev, row, argument);
  }
  return Flow::Continue;
}
const WithForm<FilteredName> kCreateClan{
    filtered_name,
    {false, true, 10, "创建失败哦！家族名称不可为空", "创建失败哦！家族名称长度不符合",
     "创建家族失败！家族名中含有关键字["}};
const WithForm<FilteredName> kDeclaration{
    filtered_name,
    {true, false, 40, "", "更改家族宣言失败！长度过长", "更改家族宣言失败！宣言中含有关键字["}};

// Number argument commands: the digits of the rest.
enum class NumberRule { NonZero, NonZeroMention, Plot, RankDefaultOne, NotEmpty, PetPk };
struct NumberArg {
  NumberRule rule;
  const char* refusal;
};

Gbk plot_message(GbkView verb_view) {
  const Gbk verb(verb_view);
  return "请输入需要" + verb + "的土地序号\\n格式：" + verb + "+序号\\n例：" + verb + "1，" + verb +
         "2，" + verb + "3，" + verb + "4";
}

// The refusal a number argument gets under its rule, or none ("1" stands in for a
// missing rank).
std::optional<Gbk> number_refusal(const Event& ev, const CommandRow& row, const NumberArg& form,
                                  Gbk& digits) {
  switch (form.rule) {
    case NumberRule::NonZero:
      if (is_zero_value(digits)) return Gbk(form.refusal);
      break;
    case NumberRule::NonZeroMention:
      if (is_zero_value(digits)) return mention(ev) + form.refusal;
      break;
    case NumberRule::Plot:
      if (is_zero_value(digits)) return plot_message(row.keyword);
      break;
    case NumberRule::RankDefaultOne:
      if (is_zero_value(digits)) digits = "1";
      break;
    case NumberRule::NotEmpty:
      if (digits.empty()) return Gbk(form.refusal);
      break;
    case NumberRule::PetPk:
      if (digits == ev.actor) return Gbk("不可以自己和自己宠物PK");
      if (digits.empty() || digits.size() > 20) return Gbk(form.refusal);
      break;
  }
  return std::nullopt;
}

Flow number_arg(Context& ctx, const Event& ev, const CommandRow& row, const NumberArg& form) {
  Gbk digits = digit_filter(rest(ev.message, row.keyword));
  if (auto refusal = number_refusal(ev, row, form, digits)) {
    answer(ctx, ev, *refusal);
  } else {
    forward(ctx, ev, row, digits);
  }
  return Flow::Continue;
}

const WithForm<NumberArg> kWelfare{number_arg, {NumberRule::NonZeroMention, "输入要发放福利金额"}};
const WithForm<NumberArg> kDeadCheck{
    number_arg, {NumberRule::NonZeroMention, "请输入检测死人的天数设定\\n例：死人检测7【7天】"}};
const WithForm<NumberArg> kPlot{number_arg, {NumberRule::Plot, ""}};
const WithForm<NumberArg> kRank{number_arg, {NumberRule::RankDefaultOne, ""}};
const WithForm<NumberArg> kDeposit{number_arg, {NumberRule::NotEmpty, "请输入要存款的幻币数值"}};
const WithForm<NumberArg> kWithdraw{number_arg, {NumberRule::NotEmpty, "请输入要取款的幻币数值"}};
const WithForm<NumberArg> kPropose{
    number_arg, {NumberRule::NotEmpty, "请输入求婚对象的QQ号或艾特\\n求婚+QQ\\n求婚+@QQ"}};
const WithForm<NumberArg> kPetPk{
    number_arg, {NumberRule::PetPk, "请输入正确的QQ号或艾特\\n宠物PK+QQ\\n宠物PK+@QQ"}};

// Member commands: a member by number or by mention code.
struct MemberArg {
  const char* bad_argument;  // the rest is shorter than 5 or longer than 14 bytes
  const char* bad_member;    // the member is shorter than 5 or longer than 10 bytes
  const char* no_member;
  bool no_self;
};

// The member a member command names, or the refusal it gets.
std::variant<Gbk, Refusal> named_member(const Event& ev, const CommandRow& row,
                                        const MemberArg& form) {
  const Gbk argument = rest(ev.message, row.keyword);
  if (argument.size() > 14 || argument.size() < 5) return Refusal{form.bad_argument};
  const Gbk keyword(row.keyword);
  Gbk member = ev.message.find("[@") != Gbk::npos ? text_between(ev.message, keyword + "[@", "]")
                                                  : rest_keeping_spaces(ev.message, keyword);
  if (member.empty()) return Refusal{form.no_member};
  if (member.size() > 10 || member.size() < 5) return Refusal{form.bad_member};
  if (form.no_self && member == ev.actor) return Refusal{mention(ev) + "不可以自己转让家族给自己"};
  return member;
}

Flow member_arg(Context& ctx, const Event& ev, const CommandRow& row, const MemberArg& form) {
  forward_or_refuse(ctx, ev, row, named_member(ev, row, form));
  return Flow::Continue;
}

const WithForm<MemberArg> kRemoveMember{
    member_arg,
    {"请输入需移除成员正确的QQ号或艾特",
     "移除成员失败,请输入正确的QQ\\n格式：移除成员+QQ\\n移除成员+@QQ",
     "移除成员失败哦！对象不可为空\\n格式：移除成员+QQ\\n移除成员+@QQ", false}};
const WithForm<MemberArg> kAddAdmin{
    member_arg,
    {"添加管理失败了！请输入正确的QQ号或艾特",
     "添加管理失败,请输入正确的QQ\\n格式：添加管理+QQ\\n添加管理+@QQ",
     "添加管理失败哦！对象不可为空\\n格式：添加管理+QQ\\n添加管理+@QQ", false}};
const WithForm<MemberArg> kRemoveAdmin{
    member_arg,
    {"撤下管理失败了！请输入正确的QQ号或艾特",
     "撤下管理失败,请输入正确的QQ\\n格式：撤下管理+QQ\\n撤下管理+@QQ",
     "撤下管理失败哦！对象不可为空\\n格式：撤下管理+QQ\\n撤下管理+@QQ", false}};
const WithForm<MemberArg> kTransferClan{
    member_arg,
    {"转让家族失败，请输入正确的QQ号或艾特",
     "转让家族失败哦！对象不可为空\\n格式：转让家族+QQ\\n转让家族+@QQ",
     "转让家族失败哦！对象不可为空\\n格式：转让家族+QQ\\n转让家族+@QQ", true}};

// Recipient commands: keyword + recipient + "*" + the rest of the argument.
enum class RecipientKind { Transfer, Gift, Recharge };
struct RecipientArg {
  RecipientKind kind;
  size_t min_bytes, max_bytes;  // bounds of the first field
  const char* format;
  const char* bad_first_field;  // the first field out of its bounds
  const char* bad_recipient;    // the recipient shorter than 5 or longer than 10 bytes
  const char* not_digits;       // the first-field text, or its own for "充值幻币"
  const char* self;             // "" = no self refusal
  const char* zero;             // amount 0 / empty item
};

// The argument a recipient command forwards ("recipient*amount", or
// "recipient*item*count" for a gift), or the refusal it gets.
std::variant<Gbk, Refusal> recipient_argument(const Event& ev, const CommandRow& row,
                                              const RecipientArg& form) {
  const Gbk& message = ev.message;
  const Gbk keyword(row.keyword);
  if (message.find('*') == Gbk::npos) return Refusal{form.format};
  const Gbk first_field_typed = field(message, 1);
  const Gbk first_field = remove_spaces(first_field_typed);
  if (first_field.size() > form.max_bytes || first_field.size() < form.min_bytes)
    return Refusal{form.bad_first_field};
  const Gbk recipient = message.find("[@") != Gbk::npos
                            ? text_between(first_field, keyword + "[@", "]")
                            : remove_all(first_field, keyword);
  if (recipient.size() > 10 || recipient.size() < 5) return Refusal{form.bad_recipient};
  if (!only_digits(recipient)) return Refusal{form.not_digits};
  if (*form.self && recipient == ev.actor) return Refusal{form.self};

  const Gbk second_field = field(message, 2);
  if (form.kind == RecipientKind::Gift) {
    if (second_field.empty()) return Refusal{form.zero};
    Gbk count = remove_all(message, first_field_typed + "*" + second_field).empty()
                    ? Gbk()
                    : field(message, 3);
    if (count.empty()) count = "1";
    return recipient + "*" + second_field + "*" + count;
  }
  const Gbk amount = integer_value(second_field);
  if (amount == "0") return Refusal{form.zero};
  return recipient + "*" + amount;
}

Flow recipient_arg(Context& ctx, const Event& ev, const CommandRow& row, const RecipientArg& form) {
  forward_or_refuse(ctx, ev, row, recipient_argument(ev, row, form));
  return Flow::Continue;
}

// Name and count commands.
struct BuyArg {
  RestRule rule_without_star;
  const char* refusal;
};

Flow buy(Context& ctx, const Event& ev, const CommandRow& row, const BuyArg& form) {
  Gbk name, count;
  if (ev.message.find('*') == Gbk::npos) {
    name = take_rest(form.rule_without_star, ev.message, row.keyword);
    count = "1";
  } else {
    name = remove_all(field(ev.message, 1), row.keyword);
    count = field(ev.message, 2);
  }
  if (name.empty()) {
    answer(ctx, ev, form.refusal);
  } else {
    forward(ctx, ev, row, name + "*" + count);
  }
  return Flow::Continue;
}

std::variant<Gbk, Refusal> plant_argument(const Event& ev, const CommandRow& row) {
  if (ev.message.find('*') == Gbk::npos)
    return Refusal{"请输入正确格式\\n种植+序号*种子名\\n例：种植1*南瓜"};
  const Gbk argument = rest_keeping_spaces(ev.message, row.keyword);
  const Gbk plot = field(argument, 1), seed = field(argument, 2);
  if (plot.empty()) return Refusal{"请输入种植土地序号\\n例：种植1*南瓜"};
  if (seed.empty()) return Refusal{"请输入种植的种子名\\n例：种植1*南瓜"};
  return plot + "*" + seed;
}

Flow plant(Context& ctx, const Event& ev, const CommandRow& row) {
  forward_or_refuse(ctx, ev, row, plant_argument(ev, row));
  return Flow::Continue;
}

std::variant<Gbk, Refusal> sell_argument(const Event& ev, const CommandRow& row) {
  if (ev.message.find('*') == Gbk::npos)
    return Refusal{"出售格式错误！请输入正确格式：\\n出售+农作物名*出售数量"};
  const Gbk argument = rest_keeping_spaces(ev.message, row.keyword);
  const Gbk crop = field(argument, 1), count = digit_filter(field(argument, 2));
  if (crop.empty())
    return Refusal{"出售农作物名不可为空\\n请输入正确格式：\\n出售+农作物名*出售数量"};
  if (count.empty())
    return Refusal{"出售农作物名数量不可为空\\n请输入正确格式：\\n出售+农作物名*出售数量"};
  return crop + "*" + count;
}

Flow sell(Context& ctx, const Event& ev, const CommandRow& row) {
  forward_or_refuse(ctx, ev, row, sell_argument(ev, row));
  return Flow::Continue;
}

// Privileged commands: other senders get no answer and nothing is forwarded.
Flow notice(Context& ctx, const Event& ev, const CommandRow& row) {
  if (!is_privileged(ctx, ev.actor)) return Flow::Continue;
  const Gbk argument = rest_keeping_spaces(ev.message, row.keyword);
  if (argument.empty()) {
    answer(ctx, ev, "请输入发布通知内容");
  } else {
    forward(ctx, ev, row, argument);
  }
  return Flow::Continue;
}

Flow recharge(Context& ctx, const Event& ev, const CommandRow& row, const RecipientArg& form) {
  if (!is_privileged(ctx, ev.actor)) return Flow::Continue;
  return recipient_arg(ctx, ev, row, form);
}

const WithForm<RecipientArg> kTransfer{
    recipient_arg,
    {RecipientKind::Transfer, 9, 17, "转账格式错误！请输入正确格式：\\n转账QQ*幻币数量",
     "转账失败！请输入正确的QQ号码或艾特", "转账失败！QQ号不正确，请正确输入",
     "转账失败！请输入正确的QQ号码或艾特", "不可以自己转账给自己的哦！",
     "转账幻币数量不可为空！请输入正确格式：\\n转账QQ*幻币数量"}};
const WithForm<RecipientArg> kGift{
    recipient_arg,
    {RecipientKind::Gift, 9, 17, "赠送格式错误！请输入正确格式：\\n赠送QQ*物品\\n赠送QQ*物品*数量",
     "赠送失败！请输入正确的QQ号码或艾特", "赠送失败！QQ号不正确，请正确输入",
     "赠送失败！请输入正确的QQ号码或艾特", "不可以自己赠送物品给自己的哦！",
     "赠送物品不可为空！请输入正确格式：\\n赠送QQ*物品\\n赠送QQ*物品*数量"}};
const WithForm<RecipientArg> kRecharge{
    recharge,
    {RecipientKind::Recharge, 13, 21, "充值幻币格式错误！请输入正确格式：\\n充值幻币QQ*充值数量",
     "充值失败！请输入正确的QQ号码或艾特", "充值幻币失败！QQ号不正确，请正确输入",
     "充值幻币失败！请输入正确的QQ号码或艾特", "",
     "充值幻币数量不可为空！请输入正确格式：\\n充值幻币QQ*充值数量"}};
const WithForm<BuyArg> kBuyItem{
    buy, {RestRule::KeepSpaces, "格式错误哦！\\n购买物品+物品名\\n或购买物品+物品名*购买数量"}};
const WithForm<BuyArg> kBuySeed{
    buy, {RestRule::SpacesFirst, "格式错误哦！\\n购买种子+种子名\\n或购买种子+种子名*购买数量"}};

// "说": the robot repeats the text where it was said.
Flow say(Context& ctx, const Event& ev, const CommandRow& row) {
  reply_configured(ctx, ev.robot, ev.type, ev.subtype, ev.source, ev.actor, ev.message.substr(2));
  return Flow::Continue;
}

// Group commands: an exact keyword without argument, or a keyword that begins the message.
constexpr CommandRow plain_row(const char* keyword) {
  return {Match::Exact, keyword, "", Types::GroupOnly, false, "", plain};
}
constexpr CommandRow prefix_row(const char* keyword, RowHandler handler) {
  return {Match::Prefix, keyword, "", Types::GroupOnly, false, "", handler};
}

const CommandRow kGameRows[] = {
    plain_row("签到"),
    plain_row("夺宝"),
    plain_row("查询"),
    plain_row("充值会员"),
    plain_row("会员查询"),
    plain_row("物品商城"),
    prefix_row("物品详情", kItemDetail),
    prefix_row("购买物品", kBuyItem),
    prefix_row("赠送", kGift),
    prefix_row("创建家族", kCreateClan),
    prefix_row("加入家族", kJoinClan),
    plain_row("家族信息"),
    plain_row("领取福利"),
    prefix_row("捐献幻币", kDonate),
    plain_row("退出家族"),
    prefix_row("移除成员", kRemoveMember),
    prefix_row("添加管理", kAddAdmin),
    plain_row("管理列表"),
    prefix_row("撤下管理", kRemoveAdmin),
    prefix_row("购买武器", kBuyWeapon),
    prefix_row("更改宣言", kDeclaration),
    prefix_row("使用武器", kUseWeapon),
    prefix_row("查看家族", kViewClan),
    plain_row("武器商城"),
    plain_row("我的背包"),
    plain_row("开始探险"),
    plain_row("攻击"),
    plain_row("退出探险"),
    plain_row("继续探险"),
    plain_row("恢复血量"),
    plain_row("我的武器"),
    plain_row("成员列表"),
    plain_row("家族升级"),
    prefix_row("转让家族", kTransferClan),
    prefix_row("发放福利", kWelfare),
    prefix_row("死人检测", kDeadCheck),
    plain_row("销毁家族"),
    plain_row("一键移除"),
    plain_row("确认销毁"),
    plain_row("取消销毁"),
    plain_row("确认退出"),
    plain_row("取消退出"),
    plain_row("确认转让"),
    plain_row("取消转让"),
    plain_row("查看死人"),
    plain_row("种子商城"),
    plain_row("宠物列表"),
    plain_row("PK战绩"),
    prefix_row("购买种子", kBuySeed),
    prefix_row("种植", plant),
    prefix_row("施肥", kPlot),
    prefix_row("铲除", kPlot),
    prefix_row("除虫", kPlot),
    prefix_row("摘取", kPlot),
    prefix_row("种子详情", kSeedDetail),
    prefix_row("宠物详情", kPetDetail),
    prefix_row("捕捉宠物", kCatchPet),
    prefix_row("宠物放生", kReleasePet),
    prefix_row("出战宠物", kFightPet),
    prefix_row("查看宠物", kViewPet),
    prefix_row("宠物PK", kPetPk),
    plain_row("种子背包"),
    plain_row("我的农场"),
    plain_row("农场仓库"),
    plain_row("扩建土地"),
    plain_row("宠物背包"),
    plain_row("宠物挂机"),
    plain_row("退出挂机"),
    plain_row("逃跑"),
    plain_row("进入副本"),
    plain_row("寻找怪物"),
    plain_row("退出副本"),
    prefix_row("幻币排行", kRank),
    prefix_row("魅力排行", kRank),
    prefix_row("家族排行", kRank),
    prefix_row("会员排行", kRank),
    prefix_row("签到排行", kRank),
    plain_row("扩建宠物槽"),
    plain_row("攻击魔尊"),
    prefix_row("银行存款", kDeposit),
    prefix_row("银行取款", kWithdraw),
};

const CommandRow kTransferRows[] = {prefix_row("转账", kTransfer)};
const CommandRow kSellRows[] = {prefix_row("出售", sell)};
const CommandRow kPrivilegedRows[] = {
    prefix_row("发布通知", notice),
    prefix_row("充值幻币", kRecharge),
};
// Commands added beside the original ones: marriage, red packets, the player's level.
const CommandRow kAdditionRows[] = {
    prefix_row("求婚", kPropose),     plain_row("同意求婚"), plain_row("离婚"),
    prefix_row("发红包", kRedPacket), plain_row("抢红包"),   plain_row("我的等级"),
};
const CommandRow kSayRows[] = {CommandRow{Match::Prefix, "说", "", Types::Any, false, "", say}};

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
std::span<const CommandRow> game_addition_rows() { return kAdditionRows; }

}  // namespace hs
