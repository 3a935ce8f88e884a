// One small parser for the command lines of every program: a table of options (name,
// value form, help line), each option given checked against it (known, its value present,
// a count within its bounds), and the help lines printed from the same table. Each
// program words its own messages from the OptionError it gets, so its texts and exit
// statuses stay its own.
// Needs: nothing but the standard library.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hs {

// What an option takes: nothing (a flag), any text, or a decimal count within [min, max].
enum class ValueKind { None, Text, Count };

struct OptionSpec {
  constexpr OptionSpec(std::string_view name_, std::string_view value_, ValueKind kind_,
                       int64_t min_, int64_t max_, std::string_view help_,
                       std::string_view section_ = {}, std::string_view bad_ = {},
                       std::string_view alias_ = {})
      : name(name_),
        value(value_),
        kind(kind_),
        min(min_),
        max(max_),
        help(help_),
        section(section_),
        bad(bad_),
        alias(alias_) {}
  std::string_view name;   // "--port"
  std::string_view value;  // the value's form in the help ("N"); "" for a flag
  ValueKind kind = ValueKind::None;
  int64_t min = 0, max = 0;  // a count's bounds
  std::string_view help;     // one line; a line break continues it below, indented
  std::string_view section;  // the help's heading the option stands under ("": none)
  std::string_view bad;    // what a wrong value needs ("milliseconds (1 to 600000)"; "": the form)
  std::string_view alias;  // another name ("-h"), not shown in the help
};

struct OptionError {
  enum Kind { None, Unknown, MissingValue, BadValue };
  Kind kind = None;
  std::string option;               // the word given
  const OptionSpec* row = nullptr;  // its row (MissingValue, BadValue)
  // "NAME needs BAD" (or the value's form when the row names no need).
  std::string needs() const;
};

struct ParseRules {
  size_t first = 1;              // the first word of the options (argv[0] is the program)
  bool words_allowed = true;     // words not beginning with "--" are kept as words, else Unknown
  bool unknown_ignored = false;  // an unknown option is passed over (its program reads none)
  std::string_view only_prefix;  // set: options beginning otherwise are passed over unchecked
};

class ParsedOptions {
 public:
  OptionError error;               // the first fault; kind None when the line is fine
  std::vector<std::string> words;  // the words that are not options, in order
  std::vector<std::pair<const OptionSpec*, std::string>>
      given;  // each option with its value, in order

  bool ok() const { return error.kind == OptionError::None; }
  bool has(std::string_view name) const;
  // The last value given for `name`, or nullopt.
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  // The last count given for `name` (checked against its bounds when read), or nullopt.
  std::optional<int64_t> count(std::string_view name) const;
};

// Reads `args` against `table`; a value is the next word, whatever it looks like.
ParsedOptions parse_options(std::span<const OptionSpec> table, std::span<const std::string> args,
                            const ParseRules& rules = {});
ParsedOptions parse_options(std::span<const OptionSpec> table, int argc, char** argv,
                            const ParseRules& rules = {});

// The help lines of the table: "  --name VALUE" padded to `column` (two spaces at least),
// then the help; a heading ("\n" + section + heading_suffix + ":") where the section changes.
std::string options_help(std::span<const OptionSpec> table, size_t column,
                         std::string_view heading_suffix = "");

// A count read as the table reads one: decimal digits only, within [min, max].
std::optional<int64_t> read_count(std::string_view text, int64_t min, int64_t max);

}  // namespace hs
