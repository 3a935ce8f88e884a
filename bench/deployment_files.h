// What the benchmarks that lay out data files share: group numbers, and dating a file
// an hour back so the INI store may keep its parse (a file changed within the current
// time-stamp tick is read afresh).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace hs::bench {

inline void age(const std::filesystem::path& file) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

inline std::string group_number(int i) { return std::to_string(600000000 + i); }

}  // namespace hs::bench
