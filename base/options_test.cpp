// The option parser every program reads its command line with: known options, values
// present and of their kind, words, the rules a program picks, and the help lines.
#include "base/options.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

using enum ValueKind;
const OptionSpec kTable[] = {
    {"--port", "N", Count, 0, 65535, "the port"},
    {"--say", "TEXT", Text, 0, 0, "typed after start-up\nrepeatable", "chat", "a line"},
    {"--quiet", "", None, 0, 0, "says nothing", "chat", "", "-q"},
};

TEST(Options, ParsesAgainstTheTable) {
  struct Case {
    std::vector<std::string> args;
    OptionError::Kind error;
    std::string option;  // the word at fault
  };
  const Case kCases[] = {
      {{"p", "--port", "0", "--say", "--port", "-q", "word"}, OptionError::None, ""},
      {{"p", "--port", "65536"}, OptionError::BadValue, "--port"},
      {{"p", "--port", "-1"}, OptionError::BadValue, "--port"},
      {{"p", "--port", "+1"}, OptionError::BadValue, "--port"},
      {{"p", "--port"}, OptionError::MissingValue, "--port"},
      {{"p", "--bogus", "--port", "x"}, OptionError::Unknown, "--bogus"},
  };
  for (const auto& c : kCases) {
    const ParsedOptions r = parse_options(kTable, c.args);
    EXPECT_EQ(r.error.kind, c.error) << c.args.size();
    EXPECT_EQ(r.error.option, c.option);
  }
  const ParsedOptions r = parse_options(kTable, kCases[0].args);
  EXPECT_EQ(r.count("--port"), 0);
  EXPECT_EQ(r.values("--say"), std::vector<std::string>{"--port"});  // a value is the next word
  EXPECT_TRUE(r.has("--quiet"));
  EXPECT_EQ(r.words, std::vector<std::string>{"word"});
  EXPECT_EQ(parse_options(kTable, {{"p", "--port", "x"}}).error.needs(), "--port needs N");
  EXPECT_EQ(parse_options(kTable, {{"p", "--say"}}).error.needs(), "--say needs a line");
}

TEST(Options, RulesOfEachProgram) {
  const std::vector<std::string> args{"p", "mode", "--other", "1", "--port", "2"};
  ParseRules strict;
  strict.words_allowed = false;
  EXPECT_EQ(parse_options(kTable, args, strict).error.option, "mode");
  strict.first = 2;
  EXPECT_EQ(parse_options(kTable, args, strict).error.option, "--other");
  ParseRules prefixed;
  prefixed.only_prefix = "--p";
  EXPECT_EQ(parse_options(kTable, args, prefixed).count("--port"), 2);
  ParseRules lenient;
  lenient.unknown_ignored = true;
  EXPECT_TRUE(parse_options(kTable, args, lenient).ok());
}

TEST(Options, HelpLinesFromTheTable) {
  EXPECT_EQ(options_help(kTable, 14, " mode"),
            "  --port N    the port\n"
            "\nchat mode:\n"
            "  --say TEXT  typed after start-up\n"
            "              repeatable\n"
            "  --quiet     says nothing\n");
}

}  // namespace
}  // namespace hs
