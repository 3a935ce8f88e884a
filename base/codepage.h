// Conversions between GBK (code page 936), UTF-8 and UTF-16 over iconv. Invalid
// sequences become replacement characters ("?" in GBK, U+FFFD in UTF-8); nothing throws.
// Needs: nothing.
#pragma once
#include <string>

#include "base/gbk.h"

namespace hs {

std::string gbk_to_utf8(GbkView gbk);
// Appends the UTF-8 bytes of one code point (below 0x110000).
void append_utf8(std::string& out, char32_t c);
Gbk utf8_to_gbk(std::string_view utf8);
// Empty gives empty; otherwise converted and cut at the first zero byte.
Gbk utf8_bytes_to_gbk_text(std::string_view bytes);
std::u16string gbk_to_utf16(GbkView gbk);
Gbk utf16_to_gbk(std::u16string_view utf16);

}  // namespace hs
