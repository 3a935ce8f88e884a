#include "commands/amount_text.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

struct Case {
  const char* amount;
  const char* text;  // nullptr: no amount
};

const Case kCases[] = {
    {"123", "壹佰贰拾叁元整"},
    {"1001", "壹仟零壹元整"},
    {"100000", "壹拾万元整"},
    {"10.5", "壹拾元伍角"},
    {"0.05", "伍分"},
    {"0.5", "伍角"},
    {"1234567890.12", "壹拾贰亿叁仟肆佰伍拾陆万柒仟捌佰玖拾元壹角贰分"},
    {"1.05", "壹元零伍分"},
    {"0", "零元整"},
    {"0.004", "零元整"},
    {"0.005", "壹分"},
    {"9.995", "壹拾元整"},
    {"105000", "壹拾万伍仟元整"},
    {"100500", "壹拾万零伍佰元整"},
    {"10050000", "壹仟零伍万元整"},
    {"100000001", "壹亿零壹元整"},
    {"100010000", "壹亿零壹万元整"},
    {"1000000010000", "壹万亿零壹万元整"},
    {"9999999999999999.99",
     "玖仟玖佰玖拾玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角玖分"},
    {"007.10", "柒元壹角"},
    {".25", "贰角伍分"},
    {" 8 ", "捌元整"},
    {"-3.2", "负叁元贰角"},
    {"9999999999999999.995", nullptr},
    {"10000000000000000", nullptr},
    {"", nullptr},
    {"abc", nullptr},
    {"12abc", nullptr},
    {"1,000", nullptr},
    {".", nullptr},
    {"1.2.3", nullptr},
    {"壹佰", nullptr},
};

TEST(CapitalAmount, WritesTheFinancialForm) {
  for (const Case& c : kCases) {
    auto got = capital_amount(c.amount);
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << c.amount;
      EXPECT_EQ(*got, c.text) << c.amount;
    } else {
      EXPECT_FALSE(got.has_value()) << c.amount << " gave " << got.value_or("");
    }
  }
}

}  // namespace
}  // namespace hs
