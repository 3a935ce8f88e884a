// Character-level GBK decoding shared by the conversions and the pattern matcher,
// which needs to know where each UTF-8 byte came from in the GBK subject.
// Needs: nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/gbk.h"

namespace hs::detail {

struct GbkChar {
  char32_t code;  // U+FFFD for a byte that starts no GBK character
  size_t length;  // bytes taken from the GBK text (1 or 2)
};
// The character at `pos` (< s.size()). A lead byte without a valid, mapped trail
// takes one byte only, so the byte after it is read on its own.
GbkChar next_gbk_char(GbkView s, size_t pos);

// GBK to UTF-8; when `offsets` is given it receives, for every UTF-8 byte, the
// offset of the GBK character it came from, plus one final entry (gbk.size()).
std::string gbk_to_utf8_mapped(GbkView gbk, std::vector<uint32_t>* offsets);

}  // namespace hs::detail
