#include "base/run_dir.h"

#include <gtest/gtest.h>

namespace hs {
namespace {

// The run directory is where the program was started from, links on the way kept.
TEST(RunDir, DirectoryOfTheStartedPath) {
  struct Case {
    const char* started;
    const char* expected;
  };
  const Case kCases[] = {
      {"/var/lib/huanshu/main/Core.exe", "/var/lib/huanshu/main"},  // a link to /usr/lib/huanshu
      {"./Core.exe", "/home/op/run"},
      {"../run/Core.exe", "/home/op/run"},
      {"sub/./Core.exe", "/home/op/run/sub"},
      {"Core.exe", "/usr/lib/huanshu"},  // found on PATH: no directory given, the real one counts
      {"", "/usr/lib/huanshu"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(run_dir_of(c.started, "/home/op/run", "/usr/lib/huanshu/Core.exe"), c.expected)
        << c.started;
}

}  // namespace
}  // namespace hs
