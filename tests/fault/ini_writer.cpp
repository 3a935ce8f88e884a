// A child process of the fault tests that writes an INI file through the plug-in's
// store as fast as it can, so a test can kill it at any moment and look at the file:
//   hs_ini_writer FILE FIRST COUNT
// Write i (FIRST <= i < FIRST + COUNT) sets section ini_writer_section(i), key "返回",
// to ini_writer_value(i); once it has returned, the writer prints i on its own line.
#include "ini_writer.h"

#include <cstdio>
#include <cstdlib>

#include "base/ini_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hs_ini_writer FILE FIRST COUNT\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const long first = std::atol(argv[2]);
  const long count = std::atol(argv[3]);
  hs::PosixFiles files;
  hs::IniStore ini{files};
  for (long i = first; i < first + count; ++i) {
    ini.write(file, hs::test::ini_writer_section(i), "返回", hs::test::ini_writer_value(i));
    std::printf("%ld\n", i);
    std::fflush(stdout);
  }
  return 0;
}
