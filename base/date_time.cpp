#include "base/date_time.h"

#include <cmath>
#include <string>

namespace hs {
namespace {

constexpr int kMinYear = 100, kMaxYear = 9999;

// Days from 1970-01-01 in the proleptic Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

const long long kEpoch = days_from_civil(1899, 12, 30);  // day 0 of the serial numbers
const long long kFirstDay = days_from_civil(kMinYear, 1, 1) - kEpoch;
const long long kLastDay = days_from_civil(kMaxYear, 12, 31) - kEpoch;

long long day_number(const DateTime& t) { return days_from_civil(t.year, t.month, t.day) - kEpoch; }

DateTime from_day_number(long long day, int seconds_of_day) {
  DateTime t;
  civil_from_days(day + kEpoch, t.year, t.month, t.day);
  t.hour = seconds_of_day / 3600;
  t.minute = seconds_of_day / 60 % 60;
  t.second = seconds_of_day % 60;
  return t;
}

// Reads a run of decimal digits (at most 9) at `pos`; false when there is none.
bool read_number(GbkView s, size_t& pos, int& value) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (pos - start >= 9) return false;
    value = value * 10 + (s[pos++] - '0');
  }
  return pos > start;
}

bool read_literal(GbkView s, size_t& pos, GbkView lit) {
  if (s.substr(pos, lit.size()) != lit) return false;
  pos += lit.size();
  return true;
}

bool valid_time(int h, int mi, int s) {
  return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
}

// "2018年3月5日[14时][7分][9秒]", the stored form.
bool parse_stored(GbkView s, DateTime& t) {
  size_t pos = 0;
  if (!read_number(s, pos, t.year) || !read_literal(s, pos, "年")) return false;
  if (!read_number(s, pos, t.month) || !read_literal(s, pos, "月")) return false;
  if (!read_number(s, pos, t.day) || !read_literal(s, pos, "日")) return false;
  static constexpr const char* kUnits[] = {"时", "分", "秒"};
  int* fields[] = {&t.hour, &t.minute, &t.second};
  for (int i = 0; i < 3 && pos < s.size(); ++i) {
    size_t save = pos;
    int v;
    if (read_number(s, pos, v) && read_literal(s, pos, kUnits[i])) {
      *fields[i] = v;
    } else {
      pos = save;
    }
  }
  return pos == s.size();
}

// "2018-3-5", "2018/3/5", optionally followed by " 14:07[:09]".
bool parse_numeric(GbkView s, DateTime& t) {
  size_t pos = 0;
  if (!read_number(s, pos, t.year) || pos >= s.size() || (s[pos] != '-' && s[pos] != '/'))
    return false;
  char sep = s[pos++];
  if (!read_number(s, pos, t.month) || pos >= s.size() || s[pos++] != sep) return false;
  if (!read_number(s, pos, t.day)) return false;
  if (pos == s.size()) return true;
  if (s[pos] != ' ' && s[pos] != 'T') return false;
  ++pos;
  if (!read_number(s, pos, t.hour) || !read_literal(s, pos, ":") || !read_number(s, pos, t.minute))
    return false;
  if (pos < s.size() && (!read_literal(s, pos, ":") || !read_number(s, pos, t.second)))
    return false;
  return pos == s.size();
}

GbkView trim(GbkView s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_valid_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

Gbk date_time_to_text(const DateTime& t) {
  Gbk s =
      std::to_string(t.year) + "年" + std::to_string(t.month) + "月" + std::to_string(t.day) + "日";
  if (t.second != 0)
    s += std::to_string(t.hour) + "时" + std::to_string(t.minute) + "分" +
         std::to_string(t.second) + "秒";
  else if (t.minute != 0)
    s += std::to_string(t.hour) + "时" + std::to_string(t.minute) + "分";
  else if (t.hour != 0)
    s += std::to_string(t.hour) + "时";
  return s;
}

DateTime text_to_date_time(GbkView text) {
  text = trim(text);
  DateTime t;
  t.hour = t.minute = t.second = 0;
  bool ok = parse_stored(text, t);
  if (!ok) {
    t = DateTime{};
    ok = parse_numeric(text, t);
  }
  if (!ok || !is_valid_date(t.year, t.month, t.day) || !valid_time(t.hour, t.minute, t.second))
    return DateTime{};
  return t;
}

double to_serial(const DateTime& t) {
  long long day = day_number(t);
  double fraction = (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
  // Before day 0 the fraction still counts forward from midnight: -1.25 is
  // 1899-12-29 06:00, as in the original platform's Date type.
  return day >= 0 ? day + fraction : day - fraction;
}

DateTime from_serial(double serial) {
  if (std::isnan(serial)) return DateTime{};
  if (serial <= static_cast<double>(kFirstDay) - 1) return from_day_number(kFirstDay, 0);
  if (serial >= static_cast<double>(kLastDay) + 1) return from_day_number(kLastDay, 86399);
  double whole = std::trunc(serial);
  long long day = static_cast<long long>(whole);
  long long seconds = std::llround(std::fabs(serial - whole) * 86400.0);
  if (seconds >= 86400) {  // rounded up to the next midnight
    seconds = 0;
    ++day;
  }
  if (day < kFirstDay) return from_day_number(kFirstDay, 0);
  if (day > kLastDay) return from_day_number(kLastDay, 86399);
  return from_day_number(day, static_cast<int>(seconds));
}

DateTime add_days(const DateTime& t, long long days) {
  long long day = day_number(t);
  int seconds = t.hour * 3600 + t.minute * 60 + t.second;
  if (days > 0 && day > kLastDay - days) return from_day_number(kLastDay, 86399);
  if (days < 0 && day < kFirstDay - days) return from_day_number(kFirstDay, 0);
  return from_day_number(day + days, seconds);
}

}  // namespace hs
