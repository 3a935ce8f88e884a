#include "rows/command_row.h"

#include <gtest/gtest.h>

#include "fakes.h"

#include <type_traits>

namespace hs {
namespace {

Flow nothing(Context&, const Event&, const CommandRow&) { return Flow::Continue; }

struct TextForm {
  const char* refusal;
};
struct NumberForm {
  int limit;
};
Flow takes_text(Context&, const Event&, const CommandRow&, const TextForm&) {
  return Flow::Continue;
}

// A handler pairs only with the form it takes.
static_assert(std::is_constructible_v<WithForm<TextForm>, decltype(&takes_text), TextForm>);
static_assert(!std::is_constructible_v<WithForm<NumberForm>, decltype(&takes_text), NumberForm>);
static_assert(!std::is_constructible_v<RowHandler, const TextForm&>);

// The row runs the handler with its own form.
TEST(RowHandler, RunsTheHandlerWithItsForm) {
  static const TextForm* seen = nullptr;
  static constexpr WithForm<TextForm> kRow{
      [](Context&, const Event&, const CommandRow&, const TextForm& form) {
        seen = &form;
        return Flow::EndBlock;
      },
      {"拒绝"}};
  const CommandRow row{Match::Exact, "甲", "", Types::Any, false, "", kRow};
  test::TestContext t;
  EXPECT_EQ(row.handler(t.ctx, Event{}, row), Flow::EndBlock);
  ASSERT_NE(seen, nullptr);
  EXPECT_STREQ(seen->refusal, "拒绝");
}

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
    {Match::BeginsEnds, "检测", "b", Types::Any, 1,
     "检测\x81"
     "b",
     false},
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
    EXPECT_EQ(row_matches(row, ev), c.matches)
        << c.keyword << " / " << c.message << " type " << c.type;
  }
}

}  // namespace
}  // namespace hs
