#include "commands/amount_text.h"

#include <algorithm>
#include <array>

namespace hs {
namespace {

constexpr std::array<const char*, 10> kDigits = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
constexpr std::array<const char*, 4> kPlaces = {"", "拾", "佰", "仟"};
constexpr size_t kMaxIntegerDigits = 16;  // up to 仟万亿

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Amount {
  bool negative = false;
  std::string integer;  // decimal digits, no leading zeros ("" for zero)
  int jiao = 0, fen = 0;
};

// Adds one to a string of decimal digits.
void increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') { ++digits[i]; return; }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

std::optional<Amount> parse(GbkView text) {
  size_t i = 0, n = text.size();
  while (i < n && is_blank(text[i])) ++i;
  Amount a;
  if (i < n && (text[i] == '+' || text[i] == '-')) a.negative = text[i++] == '-';
  std::string whole, frac;
  while (i < n && is_digit(text[i])) whole += text[i++];
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) frac += text[i++];
  }
  while (i < n && is_blank(text[i])) ++i;
  if (i != n || (whole.empty() && frac.empty())) return std::nullopt;

  // Cents as digits, rounded half away from zero at the third fraction digit.
  frac.resize(std::max<size_t>(frac.size(), 3), '0');
  std::string cents = whole + frac.substr(0, 2);
  if (frac[2] >= '5') increment(cents);
  size_t first = cents.find_first_not_of('0');
  cents = first == std::string::npos ? "" : cents.substr(first);
  if (cents.size() > kMaxIntegerDigits + 2) return std::nullopt;
  if (cents.size() < 3) cents.insert(0, 3 - cents.size(), '0');
  a.integer = cents.substr(0, cents.size() - 2);
  a.fen = cents.back() - '0';
  a.jiao = cents[cents.size() - 2] - '0';
  size_t lead = a.integer.find_first_not_of('0');
  a.integer = lead == std::string::npos ? "" : a.integer.substr(lead);
  return a;
}

// The integer part: groups of four places with 万 and 亿; one 零 stands for a run of
// zeros that is followed by a non-zero digit; trailing zeros of a group are dropped.
Gbk integer_text(const std::string& digits) {
  Gbk out;
  bool zero_pending = false;
  const size_t n = digits.size();
  auto any_nonzero = [&](size_t from_place, size_t to_place) {  // places [from, to)
    for (size_t p = from_place; p < to_place && p < n; ++p)
      if (digits[n - 1 - p] != '0') return true;
    return false;
  };
  for (size_t k = 0; k < n; ++k) {
    size_t place = n - 1 - k;
    int d = digits[k] - '0';
    if (d == 0) {
      zero_pending = true;
    } else {
      if (zero_pending) out += kDigits[0];
      zero_pending = false;
      out += kDigits[d];
      out += kPlaces[place % 4];
    }
    if (place == 4 || place == 12) {
      if (any_nonzero(place, place + 4)) { out += "万"; zero_pending = false; }
    } else if (place == 8) {
      if (any_nonzero(8, 16)) { out += "亿"; zero_pending = false; }
    }
  }
  return out;
}

}  // namespace

std::optional<Gbk> capital_amount(GbkView text) {
  auto a = parse(text);
  if (!a) return std::nullopt;
  Gbk out = a->negative && (!a->integer.empty() || a->jiao || a->fen) ? "负" : "";
  if (a->integer.empty()) {
    if (!a->jiao && !a->fen) return out + "零元整";
  } else {
    out += integer_text(a->integer) + "元";
    if (!a->jiao && !a->fen) return out + "整";
    if (!a->jiao) out += kDigits[0];
  }
  if (a->jiao) out += Gbk(kDigits[a->jiao]) + "角";
  if (a->fen) out += Gbk(kDigits[a->fen]) + "分";
  return out;
}

}  // namespace hs
