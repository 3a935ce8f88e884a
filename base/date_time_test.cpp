#include "base/date_time.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

const DateTime kEarliest{100, 1, 1, 0, 0, 0};

TEST(DateTime, TextBothWays) {
  struct Case {
    DateTime t;
    Gbk text;
  };
  const Case kCases[] = {
      {{2018, 3, 5, 14, 7, 9}, "2018年3月5日14时7分9秒"},
      {{2018, 3, 5, 14, 7, 0}, "2018年3月5日14时7分"},
      {{2018, 3, 5, 14, 0, 0}, "2018年3月5日14时"},
      {{2018, 3, 5, 0, 0, 0}, "2018年3月5日"},
      {{2018, 3, 5, 0, 0, 9}, "2018年3月5日0时0分9秒"},
      {{2018, 3, 5, 0, 7, 0}, "2018年3月5日0时7分"},
      {{2020, 12, 31, 23, 59, 59}, "2020年12月31日23时59分59秒"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(date_time_to_text(c.t), c.text);
    EXPECT_EQ(text_to_date_time(c.text), c.t) << c.text;
  }
}

TEST(DateTime, UnreadableOrImpossibleTextsAreTheEarliestDate) {
  const Gbk kTexts[] = {
      "",
      "abc",
      "2018年2月30日",
      "2018年13月40日",
      "2019年2月29日",
      "2018年3月5日25时",
      "2018年3月5日14时60分",
      "2018年3月5日x",
      "2018年3月",
      "99年1月1日",
      "2018年3月5日7分14时",
      "99999999999年1月1日",
  };
  for (const auto& t : kTexts) EXPECT_EQ(text_to_date_time(t), kEarliest) << t;
}

TEST(DateTime, OtherReadableForms) {
  struct Case {
    Gbk text;
    DateTime t;
  };
  const Case kCases[] = {
      {"2018年03月05日", {2018, 3, 5, 0, 0, 0}},     {"2020年2月29日", {2020, 2, 29, 0, 0, 0}},
      {"2018年3月5日7分", {2018, 3, 5, 0, 7, 0}},    {" 2018年3月5日 ", {2018, 3, 5, 0, 0, 0}},
      {"2018-3-5 14:07:09", {2018, 3, 5, 14, 7, 9}}, {"2018/03/05", {2018, 3, 5, 0, 0, 0}},
  };
  for (const auto& c : kCases) EXPECT_EQ(text_to_date_time(c.text), c.t) << c.text;
}

TEST(DateTime, SerialDaysCountFrom1899December30) {
  struct Case {
    DateTime t;
    double serial;
  };
  const Case kCases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0},
      {{1899, 12, 31, 0, 0, 0}, 1.0},
      {{1900, 1, 1, 12, 0, 0}, 2.5},
      {{2018, 3, 5, 0, 0, 0}, 43164.0},
      {{2018, 3, 5, 18, 0, 0}, 43164.75},
      // Before day 0 the whole part counts back and the fraction still runs forward.
      {{1899, 12, 29, 6, 0, 0}, -1.25},
      {{1899, 12, 28, 18, 0, 0}, -2.75},
      {{100, 1, 1, 0, 0, 0}, -657434.0},
  };
  for (const auto& c : kCases) {
    EXPECT_DOUBLE_EQ(to_serial(c.t), c.serial) << date_time_to_text(c.t);
    EXPECT_EQ(from_serial(c.serial), c.t) << c.serial;
  }
  // Rounding to the nearest second, carrying into the next day.
  EXPECT_EQ(from_serial(43164.0 + 86399.6 / 86400), (DateTime{2018, 3, 6, 0, 0, 0}));
  EXPECT_EQ(from_serial(-1.0 - 86399.6 / 86400), (DateTime{1899, 12, 30, 0, 0, 0}));
  EXPECT_EQ(from_serial(1e12), (DateTime{9999, 12, 31, 23, 59, 59}));
  EXPECT_EQ(from_serial(-1e12), kEarliest);
}

TEST(DateTime, AddDaysSaturates) {
  struct Case {
    DateTime t;
    long long days;
    DateTime out;
  };
  const Case kCases[] = {
      {{2018, 2, 27, 14, 7, 9}, 2, {2018, 3, 1, 14, 7, 9}},
      {{2020, 2, 28, 0, 0, 0}, 1, {2020, 2, 29, 0, 0, 0}},
      {{2018, 3, 5, 1, 2, 3}, -365, {2017, 3, 5, 1, 2, 3}},
      {{2018, 3, 5, 1, 2, 3}, 0, {2018, 3, 5, 1, 2, 3}},
      {{9999, 12, 30, 8, 0, 0}, 5, {9999, 12, 31, 23, 59, 59}},
      {{2018, 1, 1, 0, 0, 0}, 9'000'000'000'000'000'000LL, {9999, 12, 31, 23, 59, 59}},
      {{2018, 1, 1, 0, 0, 0}, -9'000'000'000'000'000'000LL, kEarliest},
  };
  for (const auto& c : kCases) EXPECT_EQ(add_days(c.t, c.days), c.out) << c.days;
}

TEST(DateTime, ValidDates) {
  struct Case {
    int y, m, d;
    bool ok;
  };
  const Case kCases[] = {{2000, 2, 29, true}, {1900, 2, 29, false}, {2018, 4, 31, false},
                         {100, 1, 1, true},   {99, 12, 31, false},  {10000, 1, 1, false},
                         {2018, 0, 1, false}};
  for (const auto& c : kCases)
    EXPECT_EQ(is_valid_date(c.y, c.m, c.d), c.ok) << c.y << "-" << c.m << "-" << c.d;
}

}  // namespace
}  // namespace hs
