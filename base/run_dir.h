// The run directory: the directory of the host program as it was started. A run
// directory may hold links to programs installed elsewhere (a package's instances, the
// developer's run/), so the path the program was started by counts, not where its
// file really lies. Needs: nothing.
#pragma once
#include <filesystem>

namespace hs {

// The directory part of `started` (the path the program was started by, relative to
// `cwd` when not absolute); empty `started` gives the directory of `real_exe`.
std::filesystem::path run_dir_of(const std::filesystem::path& started,
                                 const std::filesystem::path& cwd,
                                 const std::filesystem::path& real_exe);

// run_dir_of for the running process (AT_EXECFN, the working directory, /proc/self/exe).
std::filesystem::path started_program_dir();

}  // namespace hs
