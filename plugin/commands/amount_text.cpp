#include "commands/amount_text.h"

#include <algorithm>
#include <array>

namespace hs {
namespace {

constexpr std::array<const char*, 10> kDigits = {"零", "壹", "贰", "叁", "肆",
                                                 "伍", "陆", "柒", "捌", "玖"};
constexpr std::array<const char*, 4> kPlaces = {"", "拾", "佰", "仟"};
constexpr size_t kMaxIntegerDigits = 16;  // up to 仟万亿

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }
bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

struct Amount {
  bool negative = false;
  std::string integer;  // decimal digits, no leading zeros ("" for zero)
  int jiao = 0, fen = 0;
};

// Adds one to a string of decimal digits.
void increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

std::optional<Amount> parse(GbkView text) {
  size_t position = 0, length = text.size();
  while (position < length && is_blank(text[position])) ++position;
  Amount amount;
  if (position < length && (text[position] == '+' || text[position] == '-'))
    amount.negative = text[position++] == '-';
  std::string whole, frac;
  while (position < length && is_digit(text[position])) whole += text[position++];
  if (position < length && text[position] == '.') {
    ++position;
    while (position < length && is_digit(text[position])) frac += text[position++];
  }
  while (position < length && is_blank(text[position])) ++position;
  if (position != length || (whole.empty() && frac.empty())) return std::nullopt;

  // Cents as digits, rounded half away from zero at the third fraction digit.
  frac.resize(std::max<size_t>(frac.size(), 3), '0');
  std::string cents = whole + frac.substr(0, 2);
  if (frac[2] >= '5') increment(cents);
  size_t first = cents.find_first_not_of('0');
  cents = first == std::string::npos ? "" : cents.substr(first);
  if (cents.size() > kMaxIntegerDigits + 2) return std::nullopt;
  if (cents.size() < 3) cents.insert(0, 3 - cents.size(), '0');
  amount.integer = cents.substr(0, cents.size() - 2);
  amount.fen = cents.back() - '0';
  amount.jiao = cents[cents.size() - 2] - '0';
  size_t lead = amount.integer.find_first_not_of('0');
  amount.integer = lead == std::string::npos ? "" : amount.integer.substr(lead);
  return amount;
}

// The integer part: groups of four places with 万 and 亿; one 零 stands for a run of
// zeros that is followed by a non-zero digit; trailing zeros of a group are dropped.
Gbk integer_text(const std::string& digits) {
  Gbk out;
  bool zero_pending = false;
  const size_t count = digits.size();
  auto any_nonzero = [&](size_t from_place, size_t to_place) {  // places [from, to)
    for (size_t place_index = from_place; place_index < to_place && place_index < count;
         ++place_index)
      if (digits[count - 1 - place_index] != '0') return true;
    return false;
  };
  for (size_t index = 0; index < count; ++index) {
    size_t place = count - 1 - index;
    int digit = digits[index] - '0';
    if (digit == 0) {
      zero_pending = true;
    } else {
      if (zero_pending) out += kDigits[0];
      zero_pending = false;
      out += kDigits[digit];
      out += kPlaces[place % 4];
    }
    if (place == 4 || place == 12) {
      if (any_nonzero(place, place + 4)) {
        out += "万";
        zero_pending = false;
      }
    } else if (place == 8) {
      if (any_nonzero(8, 16)) {
        out += "亿";
        zero_pending = false;
      }
    }
  }
  return out;
}

}  // namespace

std::optional<Gbk> capital_amount(GbkView text) {
  auto amount = parse(text);
  if (!amount) return std::nullopt;
  Gbk out =
      amount->negative && (!amount->integer.empty() || amount->jiao || amount->fen) ? "负" : "";
  if (amount->integer.empty()) {
    if (!amount->jiao && !amount->fen) return out + "零元整";
  } else {
    out += integer_text(amount->integer) + "元";
    if (!amount->jiao && !amount->fen) return out + "整";
    if (!amount->jiao) out += kDigits[0];
  }
  if (amount->jiao) out += Gbk(kDigits[amount->jiao]) + "角";
  if (amount->fen) out += Gbk(kDigits[amount->fen]) + "分";
  return out;
}

}  // namespace hs
