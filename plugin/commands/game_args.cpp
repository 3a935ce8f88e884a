#include "commands/game_args.h"

#include "base/text.h"

namespace hs::game {
namespace {

// Byte length of the character starting at `position` (a byte above 0x80 starts two).
size_t char_len(GbkView text, size_t position) {
  return (static_cast<unsigned char>(text[position]) > 0x80 && position + 1 < text.size()) ? 2 : 1;
}

bool starts_at(GbkView text, size_t position, GbkView what) {
  return text.compare(position, what.size(), what) == 0;
}

}  // namespace

Gbk remove_all(GbkView text, GbkView what) {
  if (what.empty()) return Gbk(text);
  Gbk out;
  out.reserve(text.size());
  for (size_t position = 0; position < text.size();) {
    if (starts_at(text, position, what)) {
      position += what.size();
      continue;
    }
    const size_t length = char_len(text, position);
    out.append(text.substr(position, length));
    position += length;
  }
  return out;
}

Gbk remove_spaces(GbkView text) { return remove_all(remove_all(text, " "), "\xA1\xA1"); }

Gbk rest(GbkView message, GbkView keyword) { return remove_spaces(remove_all(message, keyword)); }
Gbk rest_keeping_spaces(GbkView message, GbkView keyword) { return remove_all(message, keyword); }
Gbk rest_spaces_first(GbkView message, GbkView keyword) {
  return remove_all(remove_spaces(message), keyword);
}

std::vector<Gbk> fields(GbkView text) {
  std::vector<Gbk> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t star = text.find('*', start);
    if (star == GbkView::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, star - start));
    start = star + 1;
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

Gbk field(GbkView text, size_t number) {
  const auto parts = fields(text);
  return (number >= 1 && number <= parts.size()) ? parts[number - 1] : Gbk();
}

Gbk integer_value(GbkView text) {
  size_t position = 0;
  for (;;) {  // ASCII and full-width spaces, as everywhere in the game commands
    if (position < text.size() && (text[position] == ' ' || text[position] == '\t')) {
      ++position;
    } else if (text.compare(position, 2, "\xA1\xA1") == 0) {
      position += 2;
    } else {
      break;
    }
  }
  bool negative = false;
  if (position < text.size() && (text[position] == '-' || text[position] == '+'))
    negative = text[position++] == '-';
  Gbk digits;
  while (position < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[position]);
    if (byte >= '0' && byte <= '9') {
      digits += static_cast<char>(byte);
      ++position;
    } else if (byte == 0xA3 && position + 1 < text.size() &&
               static_cast<unsigned char>(text[position + 1]) >= 0xB0 &&
               static_cast<unsigned char>(text[position + 1]) <= 0xB9) {
      digits += static_cast<char>('0' + (static_cast<unsigned char>(text[position + 1]) - 0xB0));
      position += 2;
    } else {
      break;
    }
  }
  const size_t first_nonzero = digits.find_first_not_of('0');
  if (first_nonzero == Gbk::npos) return "0";
  return (negative ? "-" : "") + digits.substr(first_nonzero);
}

bool only_digits(GbkView text) {
  if (text.empty()) return false;
  for (char byte : text)
    if (byte < '0' || byte > '9') return false;
  return true;
}

const std::vector<Gbk>& word_filter() {
  // One text, the words separated by "*", split when used (two words occur twice).
  static const std::vector<Gbk> kWords = fields(
      "加群*日赚*红包群*加Q*加q*包补*诚聘*代购*放心购买*QQ群发*有意私聊*接单*联系qq*任何费用*收徒*"
      "淘宝交易*招聘*要的加*低价*业务电话*转让*工资日结*现金交易*代刷*返红包*业务QQ*代价*联系*刷钻*"
      "开钻*供货*招收*带价*免费兼职*赶快加入*如有打扰*提供货源*负责售后*火爆出售中*请+q*"
      "有需求的可以*"
      "的赚钱*寻大量*找代理*招代理*寻合作*欢迎联系*正规开票*群里不回*网赚*可购买*欢迎加盟*推荐奖金*"
      "刷Q*兼职*有需要*点击网址*有需要做*要求能上网*急聘*免费刷*包赚*群号码*要的联系*卡盟*骚.女*"
      "http*"
      "吾儿*为父*爸爸*群主傻逼*儿子*女儿*爷爷*你妈*需要的*滴滴我*傻逼*一群傻逼*操你麻痹*看我空间*"
      "谁要*"
      "亲测*卖流量*赞赏照片*出售*CQ:contact,type=group*刷svip*刷vip*刷钻*加黄群*母鬼节*"
      "在家工作有网络就行*"
      "先付后刷*谁来加我*要的私聊*av*约炮手机号*果聊*快递单号录入员*无风险*群号码*欢迎爆单*"
      "出洛克王国外挂*"
      "url.cn/*加微信*文字录入*刷访客*性感美臀*盗号软件*进群就送红包*无押金不拖欠*午夜表演");
  return kWords;
}

Gbk first_filtered_word(GbkView text) {
  for (const auto& word : word_filter())
    if (remove_all(text, word).size() != text.size()) return word;
  return "";
}

}  // namespace hs::game
