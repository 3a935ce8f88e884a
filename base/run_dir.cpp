#include "base/run_dir.h"

#include <sys/auxv.h>

#include <system_error>

namespace hs {

std::filesystem::path run_dir_of(const std::filesystem::path& started,
                                 const std::filesystem::path& cwd,
                                 const std::filesystem::path& real_exe) {
  if (started.empty() || !started.has_parent_path()) return real_exe.parent_path();
  // Only "." and ".." are folded; the links on the way are kept.
  const std::filesystem::path full = started.is_absolute() ? started : cwd / started;
  return full.lexically_normal().parent_path();
}

std::filesystem::path started_program_dir() {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (real.empty() && !started) return cwd;
  return run_dir_of(started ? started : "", cwd, real);
}

}  // namespace hs
