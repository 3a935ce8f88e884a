// The updater's unpacking over arbitrary archive bytes, into a scratch run directory.
// Properties: nothing appears outside the directory; an archive the check refuses writes
// nothing; what is written is regular files and folders only, each named by an entry.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("hs-fuzz-updater-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path zip = sandbox() / "Upload.zip";
  const fs::path root = sandbox() / "run" / "R";
  fs::remove_all(sandbox() / "run");
  fs::create_directories(root);
  std::ofstream(zip, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const hs::updater::Limits limits{.max_entries = 1000, .max_total_bytes = 16u << 20};
  const auto check = hs::updater::check_archive(zip, limits);
  hs::PosixFiles files;
  const hs::updater::Install installed = hs::updater::install_archive(files, zip, root, limits);
  HS_FUZZ_CHECK(check.ok || !installed.ok, "a refused archive was installed");

  std::set<fs::path> named;
  for (const auto& e : check.entries) {
    fs::path p = root;
    for (const auto& part : fs::path(e.path)) p /= part;
    for (fs::path q = p; q != root && q.has_parent_path(); q = q.parent_path()) named.insert(q);
  }
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    HS_FUZZ_CHECK(!e.is_symlink(), "a link was written");
    HS_FUZZ_CHECK(e.is_regular_file() || e.is_directory(), "a special file was written");
    HS_FUZZ_CHECK(installed.ok, "an archive not installed left something in the directory");
    HS_FUZZ_CHECK(named.count(e.path()), "a file that no entry names");
  }
  for (const auto& e : fs::directory_iterator(sandbox() / "run"))
    HS_FUZZ_CHECK(e.path() == root, "something written beside the directory");
  for (const auto& e : fs::directory_iterator(sandbox()))
    HS_FUZZ_CHECK(e.path() == zip || e.path() == sandbox() / "run",
                  "something written outside the directory");
  return 0;
}
