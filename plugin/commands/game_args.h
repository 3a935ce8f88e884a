// Argument extraction of the game commands: removals that step over two-byte
// characters, the "*"-fields, the integer value of a text, and the word filter.
// Needs: nothing.
#pragma once
#include <vector>

#include "base/gbk.h"

namespace hs::game {

// Every occurrence of `what` removed, matching only at character boundaries.
Gbk remove_all(GbkView text, GbkView what);
// Every ASCII space and full-width space (A1 A1) removed.
Gbk remove_spaces(GbkView text);

// The three "rest" rules for a keyword (the keyword removed, then spaces; the keyword
// removed only; spaces removed, then the keyword).
Gbk rest(GbkView message, GbkView keyword);
Gbk rest_keeping_spaces(GbkView message, GbkView keyword);
Gbk rest_spaces_first(GbkView message, GbkView keyword);

// Split at "*": an empty text gives none, inner empty fields stay, an empty last
// field is dropped.
std::vector<Gbk> fields(GbkView text);
// Field `number` (1-based), "" when missing.
Gbk field(GbkView text, size_t number);

// The integer value of a text as a decimal text: leading spaces and a sign allowed,
// full-width digits count, reading stops at the first other character; no number
// gives "0". Leading zeros dropped; any length (no overflow).
Gbk integer_value(GbkView text);
inline bool is_zero_value(GbkView text) { return integer_value(text) == "0"; }

// Whether the text holds only the digits 0-9 (and at least one).
bool only_digits(GbkView text);

// The word filter in list order; first_filtered_word gives the first word (in list
// order) that occurs in text, or "" when none does.
const std::vector<Gbk>& word_filter();
Gbk first_filtered_word(GbkView text);

}  // namespace hs::game
