// What the fault tests' INI writer (ini_writer.cpp) writes at step i, shared by the
// writer and the tests that check its file: eight menu sections written in turn, each
// value naming its step and padded so that one write is several kilobytes.
#pragma once
#include <string>

#include "base/gbk.h"

namespace hs::test {

inline constexpr long kIniWriterSections = 8;

inline Gbk ini_writer_section(long i) { return "菜单" + std::to_string(i % kIniWriterSections); }

inline Gbk ini_writer_value(long i) {
  const std::string step = std::to_string(i);
  return "第" + step + "条\\n" + std::string(512, static_cast<char>('a' + i % 26)) + "\\n第" +
         step + "条完";
}

}  // namespace hs::test
