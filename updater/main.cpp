// UpLoad.exe: everything follows from the directory it was started from (links kept, as
// the host's run directory: base/run_dir.h); its only option is --help, other words are
// passed over as they always were.
// HS_UPDATER_WAIT_PERCENT (0-100) scales its waits, so tests need not wait them out.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "base/options.h"
#include "base/run_dir.h"
#include "updater.h"

namespace {

constexpr hs::OptionSpec kOptions[] = {
    {"--help", "", hs::ValueKind::None, 0, 0, "prints this text and exits"},
};

const char* const kUsage =
    "usage: UpLoad.exe   installs the update the plug-in downloaded into the folder it was "
    "started\n"
    "                    from, after the host ended (HS_UPDATER_WAIT_PERCENT scales its waits)\n"
    "options:\n";

}  // namespace

int main(int argc, char** argv) {
  if (hs::parse_options(kOptions, argc, argv,
                        [] {
                          hs::ParseRules rules;
                          rules.unknown_ignored =
                              true;  // the host starts it with none; others were always passed over
                          return rules;
                        }())
          .has("--help")) {
    std::fputs((kUsage + hs::options_help(kOptions, 20)).c_str(), stdout);
    return 0;
  }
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
    std::string problem;
    const int status = hs::updater::run(files, root, waits, &problem);
    if (status != 0)
      std::fprintf(stderr, "UpLoad.exe: the update was not installed, nothing changed: %s\n",
                   problem.c_str());
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "UpLoad.exe: %s\n", e.what());
    return 1;
  }
}
