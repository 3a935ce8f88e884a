// Small text helpers shared by many commands: digit filter, URL encoding,
// text-to-integer, splitting at a separator, whole-word replacement.
// Needs: nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "base/gbk.h"

namespace hs {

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
// Position of `needle` in `text` at or after `from`, matching only at GBK character
// starts (a trail byte is never taken for an ASCII "|" or "\\"); npos when absent.
size_t gbk_find(GbkView text, GbkView needle, size_t from = 0);

}  // namespace hs
