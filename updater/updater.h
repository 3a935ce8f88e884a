// UpLoad.exe: ends the host program Core.exe of its own directory R, unpacks the update
// archive R/幻枢/Tmpup/Upload.zip over R, deletes the archive and starts Core.exe again.
// The whole archive is checked before anything is written (every entry's CRC, no path
// leaving R, no links or special files, bounded counts and sizes), and installed all or
// nothing, so a damaged or hostile archive, or a disk that fails midway, changes nothing.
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

// What an installation did.
struct Install {
  bool ok = false;
  std::string problem;  // why not (the archive's fault or the file system's step, path, errno)
  size_t files = 0;     // files written
};

// Installs the archive into `root`, all or nothing. The archive is checked whole and its
// effect planned (every missing folder, whether or not the archive lists it; a folder or
// file in the way, or one entry twice, refuses it); then every file is written beside
// its target, and only when all are written is each old file moved aside and the new
// one renamed into place. A failure at any step puts back what was there, removes what
// was made and says why.
Install install_archive(Files& files, const std::filesystem::path& zip,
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

// The whole run: the host is started again whatever happened. 0 when there was nothing
// to install or the archive was installed, 1 when it was not (R as it was; the archive is
// removed either way, as the plug-in downloads a new one), `problem` saying why.
int run(Files& files, const std::filesystem::path& root, const Waits& waits = {},
        std::string* problem = nullptr);

}  // namespace hs::updater
