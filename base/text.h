// Text utilities over GBK texts: the character-aware search and replace, placeholder
// substitution, text between markers, tidy line breaks, split into characters and at a
// separator, digit filter, URL encoding, text to integer.
// Two rules of characters, each named where it is used:
// - the chat texts' rule (char_length, find_text and what is built on them: replies,
//   cards, placeholders, splitting into characters): a byte above 0x80 and the byte
//   after it form one character, any other byte is a character of its own;
// - well-formed GBK (gbk_char_length, gbk_find: addresses, pages, separators, the INI
//   store): a lead byte 0x81-0xFE takes a trail byte 0x40-0xFE (not 0x7F) with it, so a
//   stray byte never swallows the ASCII byte after it.
// Every search matches only at a character start of its rule.
// Needs: the pattern matcher (base/pattern.h), the code pages (base/codepage.h).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "base/gbk.h"

namespace hs {

// Bytes taken by the character that starts at `pos` (1 or 2; 1 for a lone last lead byte).
size_t char_length(GbkView text, size_t pos);

// Bytes of the well-formed GBK character at `pos` (1 or 2).
size_t gbk_char_length(GbkView text, size_t pos);
// Position of `needle` in `text` at or after `from`, matching only at well-formed GBK
// character starts (a trail byte is never taken for an ASCII "|" or "\\"); npos when absent.
size_t gbk_find(GbkView text, GbkView needle, size_t from = 0);

// Position of `needle` at or after `from` (a character start), npos when absent.
// An empty needle is found at `from`.
size_t find_text(GbkView text, GbkView needle, size_t from = 0);
bool contains_text(GbkView text, GbkView needle);
// Every occurrence of `from`, left to right, replaced by `to` (the inserted text is
// not searched again). An empty `from` changes nothing.
Gbk replace_all(GbkView text, GbkView from, GbkView to);

using Placeholder = std::pair<GbkView, GbkView>;  // (placeholder, value)
// Applies the pairs in order (callers pass up to five), each replacing every
// occurrence of its placeholder in the text produced so far, ASCII letters matched
// without regard to case. A pair with an empty placeholder changes nothing.
Gbk substitute_placeholders(GbkView templ, std::initializer_list<Placeholder> pairs);
Gbk substitute_placeholders(GbkView templ, std::span<const Placeholder> pairs);

// The text after the first `start` and before the next `end` after it; empty when
// either is missing. "#引号" in either marker stands for a double quote.
Gbk text_between(GbkView text, GbkView start, GbkView end);

// Drops one leading and one trailing CR LF, then deletes every run of a line feed,
// white space and a carriage return (empty and blank lines collapse).
Gbk tidy_line_breaks(GbkView text);

// The characters of the text in order: a byte above 0x80 starts a two-byte
// character, any other byte (0x80 included) is one character.
std::vector<Gbk> split_chars(GbkView text);

Gbk digit_filter(GbkView text);
// Every byte of the UTF-8 form as "%XX" (upper-case hex); empty stays empty.
std::string url_encode(GbkView text);
// Leading white space skipped, leading decimal digits taken; no digits gives 0.
// Saturates instead of overflowing.
int64_t text_to_int(GbkView text);
// Splits at every `sep`; an empty remainder after the last separator is not an entry.
std::vector<Gbk> split(GbkView text, GbkView sep);
// Non-empty and only the digits 0-9.
bool is_decimal_number(GbkView text);

}  // namespace hs
