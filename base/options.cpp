#include "base/options.h"

namespace hs {

namespace {

const OptionSpec* find(std::span<const OptionSpec> table, std::string_view word) {
  for (const OptionSpec& o : table)
    if (word == o.name || (!o.alias.empty() && word == o.alias)) return &o;
  return nullptr;
}

}  // namespace

std::string OptionError::needs() const {
  const std::string_view what = row && !row->bad.empty() ? row->bad
                                : row                    ? row->value
                                                         : std::string_view();
  return option + " needs " + std::string(what);
}

std::optional<int64_t> read_count(std::string_view text, int64_t min, int64_t max) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int64_t v = 0;
  for (const char c : text) v = v * 10 + (c - '0');
  if (v < min || v > max) return std::nullopt;
  return v;
}

ParsedOptions parse_options(std::span<const OptionSpec> table, std::span<const std::string> args,
                            const ParseRules& rules) {
  ParsedOptions out;
  auto fail = [&](OptionError::Kind kind, const std::string& word, const OptionSpec* row) {
    out.error = {kind, word, row};
    return out;
  };
  for (size_t i = rules.first; i < args.size(); ++i) {
    const std::string& word = args[i];
    const OptionSpec* row = find(table, word);
    if (!row) {
      if (!word.starts_with("--")) {
        if (!rules.words_allowed) return fail(OptionError::Unknown, word, nullptr);
        out.words.push_back(word);
        continue;
      }
      if (rules.unknown_ignored ||
          (!rules.only_prefix.empty() && !word.starts_with(rules.only_prefix)))
        continue;
      return fail(OptionError::Unknown, word, nullptr);
    }
    if (row->kind == ValueKind::None) {
      out.given.emplace_back(row, "");
      continue;
    }
    if (i + 1 >= args.size()) return fail(OptionError::MissingValue, word, row);
    const std::string& value = args[++i];
    if (row->kind == ValueKind::Count && !read_count(value, row->min, row->max))
      return fail(OptionError::BadValue, word, row);
    out.given.emplace_back(row, value);
  }
  return out;
}

ParsedOptions parse_options(std::span<const OptionSpec> table, int argc, char** argv,
                            const ParseRules& rules) {
  const std::vector<std::string> args(argv, argv + argc);
  return parse_options(table, args, rules);
}

bool ParsedOptions::has(std::string_view name) const {
  for (const auto& [row, value] : given)
    if (row->name == name) return true;
  return false;
}

std::optional<std::string> ParsedOptions::value(std::string_view name) const {
  std::optional<std::string> last;
  for (const auto& [row, value] : given)
    if (row->name == name) last = value;
  return last;
}

std::vector<std::string> ParsedOptions::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [row, value] : given)
    if (row->name == name) out.push_back(value);
  return out;
}

std::optional<int64_t> ParsedOptions::count(std::string_view name) const {
  for (auto it = given.rbegin(); it != given.rend(); ++it)
    if (it->first->name == name) return read_count(it->second, it->first->min, it->first->max);
  return std::nullopt;
}

std::string options_help(std::span<const OptionSpec> table, size_t column,
                         std::string_view heading_suffix) {
  std::string text;
  std::string_view section;
  for (const OptionSpec& o : table) {
    if (o.section != section) {
      section = o.section;
      text += "\n" + std::string(section) + std::string(heading_suffix) + ":\n";
    }
    std::string left =
        "  " + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
    if (left.size() < column)
      left.resize(column, ' ');
    else
      left += "  ";
    std::string help(o.help);
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
      help.insert(at + 1, std::string(column, ' ')), at += column;
    text += left + help + "\n";
  }
  return text;
}

}  // namespace hs
