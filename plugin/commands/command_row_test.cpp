#include "commands/command_row.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

Flow nothing(Context&, const Event&, const CommandRow&) { return Flow::Continue; }

struct Case {
  Match match;
  const char* keyword;
  const char* suffix;
  Types types;
  int32_t type;
  const char* message;
  bool matches;
};

const Case kCases[] = {
    {Match::Exact, "签到", "", Types::Any, 2, "签到", true},
    {Match::Exact, "签到", "", Types::Any, 2, " 签到", false},
    {Match::Exact, "签到", "", Types::Any, 2, "签到 ", false},
    {Match::Exact, "MV", "", Types::Any, 2, "mv", false},
    {Match::Prefix, "转账", "", Types::Any, 2, "转账123*5", true},
    {Match::Prefix, "转账", "", Types::Any, 2, "转", false},
    {Match::Prefix, "宠物PK", "", Types::Any, 2, "宠物PK[@1]", true},
    {Match::Prefix, "宠物PK", "", Types::Any, 2, "宠物pk", false},
    {Match::Contains, "}.jpg", "", Types::Any, 2, "看{ABC}.jpg这个", true},
    {Match::Contains, "}.jpg", "", Types::Any, 2, "{ABC}.png", false},
    // "}" as the trail byte of a two-byte character is no "}".
    {Match::Contains, "}.jpg", "", Types::Any, 2, "\x81}.jpg", false},
    {Match::BeginsEnds, "检测", "天未发言", Types::Any, 1, "检测7天未发言", true},
    {Match::BeginsEnds, "检测", "天未发言", Types::Any, 1, "检测7天未发言了", false},
    {Match::BeginsEnds, "检测", "天未发言", Types::Any, 1, "检测天未发言", true},
    {Match::BeginsEnds, "ab", "ba", Types::Any, 1, "aba", false},
    // The suffix must begin on a character boundary.
    {Match::BeginsEnds, "检测", "b", Types::Any, 1, "检测\x81" "b", false},
    {Match::Exact, "切换文本", "", Types::GroupOnly, 2, "切换文本", true},
    {Match::Exact, "切换文本", "", Types::GroupOnly, 1, "切换文本", false},
    {Match::Exact, "切换文本", "", Types::GroupOnly, 12001, "切换文本", false},
    {Match::Always, "", "", Types::Any, 80001, "whatever", true},
    {Match::Always, "", "", Types::GroupOnly, 1, "whatever", false},
};

TEST(RowMatches, FormsAndTypeTests) {
  for (const Case& c : kCases) {
    CommandRow row{c.match, c.keyword, c.suffix, c.types, false, "", nothing};
    Event ev;
    ev.type = c.type;
    ev.message = c.message;
    EXPECT_EQ(row_matches(row, ev), c.matches) << c.keyword << " / " << c.message << " type " << c.type;
  }
}

}  // namespace
}  // namespace hs
