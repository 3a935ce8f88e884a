// The date-time text of the grant ends (read from 群授权.ini, typed by operators in
// the grant list) and the serial day arithmetic. Properties: a text that parses
// writes back to a text that parses to the same time; serial numbers round-trip; any
// serial number or day count gives a real date within the calendar.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/date_time.h"
#include "fuzz_support.h"

using hs::DateTime;

namespace {

bool real_time(const DateTime& t) {
  return hs::is_valid_date(t.year, t.month, t.day) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
         t.minute < 60 && t.second >= 0 && t.second < 60;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  int64_t days = 0;
  double serial = 0;
  for (int i = 0; i < 8; ++i) days = (days << 8) | in.byte();
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.byte();
  std::memcpy(&serial, &bits, sizeof serial);

  const DateTime t = hs::text_to_date_time(in.rest());
  HS_FUZZ_CHECK(real_time(t), "a parsed text is no real time");
  HS_FUZZ_CHECK(hs::text_to_date_time(hs::date_time_to_text(t)) == t,
                "the text does not read back");
  HS_FUZZ_CHECK(hs::from_serial(hs::to_serial(t)) == t, "the serial number does not read back");

  const DateTime later = hs::add_days(t, days);
  HS_FUZZ_CHECK(real_time(later), "adding days left the calendar");
  const double moved = std::trunc(hs::to_serial(later)) - std::trunc(hs::to_serial(t));
  const bool saturated =
      later == DateTime{9999, 12, 31, 23, 59, 59} || later == DateTime{100, 1, 1, 0, 0, 0};
  if (!saturated) {
    HS_FUZZ_CHECK(moved == static_cast<double>(days),
                  "the day count moved by another number of days");
    HS_FUZZ_CHECK(later.hour == t.hour && later.minute == t.minute && later.second == t.second,
                  "adding days changed the time of day");
  }
  HS_FUZZ_CHECK(real_time(hs::from_serial(serial)), "a serial number gave no real time");
  return 0;
}
