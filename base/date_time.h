// Local date and time as the stored date-time text and as a serial day number.
// Offers: DateTime, the date-time text in both directions, serial days (days since
// 1899-12-30, fraction = time of day) for arithmetic and comparisons.
// Needs: nothing.
#pragma once
#include "base/gbk.h"

namespace hs {

struct DateTime {
  int year = 100, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

// "2018年3月5日14时7分9秒", dropping trailing zero parts.
Gbk date_time_to_text(const DateTime& t);
// The reverse; a text that does not parse, or an impossible date, gives year 100, 1 January, 0:00.
DateTime text_to_date_time(GbkView text);

// Serial day numbers (as the original platform's Date type).
double to_serial(const DateTime& t);
DateTime from_serial(double serial);
// Adds whole days; saturates at the last representable day (9999-12-31 23:59:59).
DateTime add_days(const DateTime& t, long long days);
bool is_valid_date(int year, int month, int day);

}  // namespace hs
