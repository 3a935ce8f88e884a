// Reading one key of a 群授权.ini with 10,000 groups: the store that keeps the parsed
// file while its identity is unchanged, against parsing the file afresh every time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/ini_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGroups = 10'000;

// A grants file of kGroups sections, last changed an hour ago; removed at exit.
class GrantsFile {
 public:
  GrantsFile() {
    path_ = fs::temp_directory_path() / ("hs-bench-" + std::to_string(::getpid()) + ".ini");
    std::ofstream out(path_, std::ios::binary);
    for (int i = 0; i < kGroups; ++i)
      out << "[" << 100000000 + i
          << "]\r\n开关=开\r\n到期时间=2030年1月1日12时\r\n提醒=真\r\n斗图=开\r\n";
    out.close();
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
  }
  ~GrantsFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const GrantsFile& grants() {
  static GrantsFile file;
  return file;
}

const std::string kLastGroup = std::to_string(100000000 + kGroups - 1);

void BM_IniReadCached(benchmark::State& state) {
  hs::PosixFiles store_files;
  hs::IniStore store{store_files};
  store.read(grants().path(), kLastGroup, "到期时间");
  for (auto _ : state)
    benchmark::DoNotOptimize(store.read(grants().path(), kLastGroup, "到期时间"));
  state.counters["parses"] = static_cast<double>(store.parse_count());
}
BENCHMARK(BM_IniReadCached);

void BM_IniReadParsedAfresh(benchmark::State& state) {
  for (auto _ : state) {
    hs::PosixFiles store_files;
    hs::IniStore store{store_files};
    benchmark::DoNotOptimize(store.read(grants().path(), kLastGroup, "到期时间"));
  }
}
BENCHMARK(BM_IniReadParsedAfresh)->Unit(benchmark::kMillisecond);

}  // namespace
