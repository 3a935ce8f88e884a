// UpLoad.exe: reads no arguments; everything follows from its own directory.
// HS_UPDATER_WAIT_PERCENT (0-100) scales its waits, so tests need not wait them out.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "updater.h"

int main() {
  try {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return 0;
    hs::updater::Waits waits;
    if (const char* p = std::getenv("HS_UPDATER_WAIT_PERCENT")) {
      long percent = std::strtol(p, nullptr, 10);
      if (percent >= 0 && percent <= 100) {
        waits.after_end = static_cast<int>(waits.after_end * percent / 100);
        waits.after_extract = static_cast<int>(waits.after_extract * percent / 100);
      }
    }
    hs::PosixFiles files;
    return hs::updater::run(files, self.parent_path(), waits);
  } catch (const std::exception&) {
    return 0;
  }
}
