// UpLoad.exe: reads no arguments; everything follows from the directory it was started
// from (links kept, as the host's run directory: frame/run_dir.h).
// HS_UPDATER_WAIT_PERCENT (0-100) scales its waits, so tests need not wait them out.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "base/run_dir.h"
#include "updater.h"

int main() {
  try {
    const std::filesystem::path root = hs::started_program_dir();
    if (root.empty()) return 0;
    hs::updater::Waits waits;
    if (const char* p = std::getenv("HS_UPDATER_WAIT_PERCENT")) {
      long percent = std::strtol(p, nullptr, 10);
      if (percent >= 0 && percent <= 100) {
        waits.after_end = static_cast<int>(waits.after_end * percent / 100);
        waits.after_extract = static_cast<int>(waits.after_extract * percent / 100);
      }
    }
    hs::PosixFiles files;
    return hs::updater::run(files, root, waits);
  } catch (const std::exception&) {
    return 0;
  }
}
