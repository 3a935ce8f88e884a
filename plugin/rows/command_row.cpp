#include "rows/command_row.h"

#include "base/text.h"

namespace hs {
namespace {

// Whether `text` ends with `suffix` beginning at a character start.
bool ends_with_text(GbkView text, GbkView suffix) {
  if (suffix.size() > text.size()) return false;
  const size_t start = text.size() - suffix.size();
  size_t position = 0;
  while (position < start) position += char_length(text, position);
  return position == start && text.substr(start) == suffix;
}

}  // namespace

bool row_matches(const CommandRow& row, const Event& ev) {
  if (row.types == Types::GroupOnly && ev.type != kGroupMessage) return false;
  GbkView message = ev.message;
  const char* first = row.keyword ? row.keyword : "";
  // A keyword that must begin the message is passed over at its first byte: most rows
  // fail there, without measuring the keyword.
  if (*first != '\0' && row.match != Match::Contains && row.match != Match::Always &&
      (message.empty() || message.front() != *first))
    return false;
  GbkView keyword = first;
  switch (row.match) {
    case Match::Exact:
      return message == keyword;
    case Match::Prefix:
      return message.starts_with(keyword);
    case Match::Contains:
      return contains_text(message, keyword);
    case Match::BeginsEnds: {
      GbkView suffix = row.suffix ? row.suffix : "";
      return message.size() >= keyword.size() + suffix.size() && message.starts_with(keyword) &&
             ends_with_text(message, suffix);
    }
    case Match::Always:
      return true;
  }
  return false;
}

}  // namespace hs
