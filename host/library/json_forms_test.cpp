#include "library/json_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace hs::host {
namespace {

// The text writer gives the bytes the JSON library's dump gives, which readers of the
// host's lines already parse: escapes, control characters, other characters as they
// are, and replacement of what is no UTF-8.
TEST(JsonText, WritesWhatTheLibraryDumps) {
  const std::string kTexts[] = {
      "",
      "10001",
      "a\"b\\c/d",
      "\b\f\n\r\t",
      std::string("\0\x01\x1f\x7f", 4),
      reinterpret_cast<const char*>(u8"签到 转账\u3000😀"),
      "\xff\xfe",          // no UTF-8 at all
      "ok\xe4\xb8",        // a character cut short
      "\xed\xa0\x80",      // a surrogate
      "\xc0\xaf",          // an overlong slash
      "\xf4\x90\x80\x80",  // above U+10FFFF
  };
  for (const std::string& text : kTexts) {
    std::string written;
    append_json_text(written, text);
    EXPECT_EQ(written, nlohmann::json(text).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace))
        << text;
  }
}

}  // namespace
}  // namespace hs::host
