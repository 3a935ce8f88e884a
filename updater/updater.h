// UpLoad.exe: ends the host program Core.exe of its own directory R, unpacks the update
// archive R/幻枢/Tmpup/Upload.zip over R, deletes the archive and starts Core.exe again.
// The whole archive is checked before anything is written (every entry's CRC, no path
// leaving R, no links or special files, bounded counts and sizes), so a damaged or
// hostile archive changes nothing.
// Needs: Files (every write), zlib with minizip's unzip code, /proc, base/process.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"

namespace hs::updater {

struct Limits {
  size_t max_entries = 100'000;
  uint64_t max_total_bytes = 4ull << 30;  // uncompressed, all entries together
};

struct ArchiveEntry {
  std::string path;  // relative to R, "/"-separated, UTF-8
  bool folder = false;
  uint32_t mode = 0;  // permission bits recorded by a Unix archiver, 0 when none
};

struct ArchiveCheck {
  bool ok = false;
  std::string problem;  // why not, for tests and diagnostics
  std::vector<ArchiveEntry> entries;
};

// Reads the whole archive, entry data included, and checks it.
ArchiveCheck check_archive(const std::filesystem::path& zip, const Limits& limits = {});

// Checks, then writes the entries into `root` in archive order: a folder entry
// creates its folders, a file entry replaces its file (read-only ones too) and
// needs its folder to exist. Stops at the first entry that cannot be written.
// Returns how many entries were written; 0 and nothing written when the check fails.
size_t extract_archive(Files& files, const std::filesystem::path& zip,
                       const std::filesystem::path& root, const Limits& limits = {});

// Processes whose executable is `root`/<name>, the name compared without regard to
// ASCII case, in process-list order; this process excluded.
std::vector<pid_t> find_processes(const std::filesystem::path& root, const std::string& name);
// Asks the first such process to end and, when it is still there after `grace_ms`,
// ends it for sure. Returns whether one was found.
bool end_process(const std::filesystem::path& root, const std::string& name, int grace_ms);

// Starts `program` without arguments in a session of its own, without waiting.
bool start_detached(const std::filesystem::path& program);

// Waits of the sequence, in milliseconds.
struct Waits {
  int after_end = 500;
  int after_extract = 1000;
};

// The whole run; always 0.
int run(Files& files, const std::filesystem::path& root, const Waits& waits = {});

}  // namespace hs::updater
