#include "updater.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "base/codepage.h"
#include "base/process.h"

namespace hs::updater {
namespace {

namespace fs = std::filesystem;

constexpr uLong kUtf8NameFlag = 0x800;
constexpr uLong kEncryptedFlag = 0x1;
constexpr uLong kDosFolder = 0x10;
constexpr int kUnixHost = 3;
constexpr int kMacHost = 19;

struct UnzCloser {
  void operator()(void* z) const { unzClose(z); }
};
using Zip = std::unique_ptr<void, UnzCloser>;

Zip open_zip(const fs::path& zip) { return Zip(unzOpen64(zip.c_str())); }

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80                   ? 1
               : (c >= 0xC2 && c <= 0xDF) ? 2
               : (c >= 0xE0 && c <= 0xEF) ? 3
               : (c >= 0xF0 && c <= 0xF4) ? 4
                                          : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The entry's path below R ("/"-separated), or "" when it would leave R.
std::string safe_path(std::string name, bool& refused) {
  refused = false;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/' ||
      (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))) {
    refused = true;
    return {};
  }
  std::string out;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    std::string part =
        name.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part == "..") {
      refused = true;
      return {};
    }
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out;
}

struct Info {
  unz_file_info64 info{};
  std::string raw_name;
};

bool current_info(void* z, Info& out) {
  if (unzGetCurrentFileInfo64(z, &out.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  out.raw_name.assign(out.info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(z, &out.info, out.raw_name.data(), out.raw_name.size(), nullptr, 0,
                              nullptr, 0) != UNZ_OK)
    return false;
  out.raw_name.resize(out.info.size_filename);
  return out.raw_name.find('\0') == std::string::npos;
}

// Reads the current entry's data, handing each piece to `sink`; false when the data
// is damaged (CRC, length, stream) or `sink` refuses.
template <typename Sink>
bool read_current(void* z, const unz_file_info64& info, Sink sink) {
  if (unzOpenCurrentFile(z) != UNZ_OK) return false;
  char buf[65536];
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    int n = unzReadCurrentFile(z, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > info.uncompressed_size || !sink(buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  int closed = unzCloseCurrentFile(z);  // UNZ_CRCERROR when the data does not match its CRC
  return ok && closed == UNZ_OK && total == info.uncompressed_size;
}

bool wait_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The executable of a process, "" when it cannot be read (gone, a zombie, another user's).
fs::path exe_of(pid_t pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  std::string s = exe.string();
  static constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() &&
      s.compare(s.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    s.resize(s.size() - kDeleted.size());
  return s;
}

bool is_target(pid_t pid, const fs::path& root, const std::string& name) {
  fs::path exe = exe_of(pid);
  if (exe.empty() || lower(exe.filename().string()) != lower(name)) return false;
  std::error_code ec;
  return fs::equivalent(exe.parent_path(), root, ec);
}

}  // namespace

ArchiveCheck check_archive(const fs::path& zip, const Limits& limits) {
  ArchiveCheck check;
  auto fail = [&](std::string why) {
    check.ok = false;
    check.problem = std::move(why);
    check.entries.clear();
    return check;
  };
  Zip z = open_zip(zip);
  if (!z) return fail("not a readable archive");
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(z.get(), &global) != UNZ_OK) return fail("no directory");
  if (global.number_entry > limits.max_entries) return fail("too many entries");
  uint64_t total = 0;
  int rc = unzGoToFirstFile(z.get());
  for (; rc == UNZ_OK; rc = unzGoToNextFile(z.get())) {
    Info e;
    if (!current_info(z.get(), e)) return fail("unreadable entry");
    if (check.entries.size() >= limits.max_entries) return fail("too many entries");
    if (e.raw_name.empty()) return fail("entry without a name");
    std::string name = (e.info.flag & kUtf8NameFlag) ? e.raw_name : hs::gbk_to_utf8(e.raw_name);
    if (name.empty()) return fail("entry without a name");
    if ((e.info.flag & kUtf8NameFlag) && !valid_utf8(name)) return fail("bad name " + e.raw_name);
    if (e.info.flag & kEncryptedFlag) return fail("encrypted entry " + name);
    if (e.info.compression_method != 0 && e.info.compression_method != Z_DEFLATED)
      return fail("unknown method " + name);

    ArchiveEntry entry;
    const int host = static_cast<int>(e.info.version >> 8);
    const uint32_t unix_mode = (host == kUnixHost || host == kMacHost)
                                   ? static_cast<uint32_t>(e.info.external_fa >> 16)
                                   : 0;
    const uint32_t type = unix_mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR)
      return fail("link or special file " + name);
    entry.folder = name.back() == '/' || name.back() == '\\' || type == S_IFDIR ||
                   (e.info.external_fa & kDosFolder);
    entry.mode = unix_mode & 07777;
    bool refused = false;
    entry.path = safe_path(name, refused);
    if (refused) return fail("path leaves the folder " + name);
    if (entry.path.empty() && !entry.folder) return fail("file without a name");
    if (entry.folder && e.info.uncompressed_size != 0) return fail("folder with data " + name);

    total += e.info.uncompressed_size;
    if (total > limits.max_total_bytes) return fail("too large");
    if (!read_current(z.get(), e.info, [](const char*, size_t) { return true; }))
      return fail("damaged data " + name);
    check.entries.push_back(std::move(entry));
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail("damaged directory");
  if (check.entries.size() != global.number_entry && global.number_entry != 0xFFFF)
    return fail("entry count");
  check.ok = true;
  return check;
}

namespace {

// One file of the archive on its way in: written beside its target first, then swapped.
struct StagedFile {
  size_t entry;       // index in the checked entries (archive order)
  fs::path target;    // where it lands
  fs::path staged;    // the new content, beside the target
  fs::path kept;      // the old file while the swap is undone-able ("" when there was none)
  bool swapped = false;
};

fs::path beside(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / ("." + target.filename().string() + std::string(suffix));
}

// What the archive does to R, found before anything is written: the folders to create
// (parents first) and the files, each target's place checked. "" or why not.
std::string plan(const ArchiveCheck& check, const fs::path& root, std::vector<fs::path>& folders,
                 std::vector<StagedFile>& files) {
  std::vector<std::string> seen;
  auto need_folder = [&](const fs::path& dir) -> std::string {
    std::vector<fs::path> chain;
    for (fs::path at = dir; at != root && at.has_relative_path(); at = at.parent_path())
      chain.push_back(at);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      std::error_code ec;
      const fs::file_status st = fs::status(*it, ec);
      // A file of the archive itself may stand where a folder is needed, too.
      const bool file_planned = std::any_of(files.begin(), files.end(),
                                            [&](const StagedFile& f) { return f.target == *it; });
      if (file_planned) return "not a folder: " + fs::relative(*it, root).string();
      if (fs::is_directory(st)) continue;
      if (fs::exists(st)) return "not a folder: " + fs::relative(*it, root).string();
      if (std::find(folders.begin(), folders.end(), *it) == folders.end())
        folders.push_back(*it);
    }
    return {};
  };
  for (size_t i = 0; i < check.entries.size(); ++i) {
    const ArchiveEntry& entry = check.entries[i];
    const fs::path target = entry.path.empty() ? root : root / entry.path;
    if (std::find(seen.begin(), seen.end(), entry.path) != seen.end())
      return "entry twice: " + entry.path;
    seen.push_back(entry.path);
    if (std::string why = need_folder(entry.folder ? target : target.parent_path()); !why.empty())
      return why;
    if (entry.folder) continue;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec)) ||
        std::find(folders.begin(), folders.end(), target) != folders.end())
      return "a folder is in the way: " + entry.path;
    files.push_back({i, target, beside(target, ".update"), {}});
  }
  return {};
}

// The mode a file of the archive is written with.
mode_t mode_for(const fs::path& target, const ArchiveEntry& entry) {
  struct stat old {};
  if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    return (old.st_mode & 07777) | S_IWUSR;  // a read-only file is replaced, writable again
  if (entry.mode != 0) return (entry.mode & 0777) | S_IRUSR | S_IWUSR;
  return lower(target.extension().string()) == ".exe" ? 0755 : 0644;
}

// Undoes a run that failed: swapped files get their old content back, new ones go,
// staged copies and created folders are removed. Best effort: each step on its own.
void undo(Files& files, std::vector<StagedFile>& staged, const std::vector<fs::path>& folders) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    if (it->swapped && it->kept.empty()) (void)files.remove(it->target);
    if (!it->kept.empty()) (void)files.rename(it->kept, it->target);
    (void)files.remove(it->staged);
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) (void)files.remove(*it);
}

}  // namespace

Install install_archive(Files& files, const fs::path& zip, const fs::path& root,
                        const Limits& limits) {
  Install result;
  auto fail = [&](std::string why) {
    result.ok = false;
    result.problem = std::move(why);
    return result;
  };
  const ArchiveCheck check = check_archive(zip, limits);
  if (!check.ok) return fail(check.problem);
  std::vector<fs::path> folders;
  std::vector<StagedFile> staged;
  if (std::string why = plan(check, root, folders, staged); !why.empty()) return fail(why);
  Zip z = open_zip(zip);
  if (!z) return fail("not a readable archive");

  // 1. Folders, then every file's new content beside its target.
  std::vector<fs::path> made;
  for (const fs::path& dir : folders) {
    if (FileStatus st = files.make_dirs(dir); !st) {
      undo(files, staged, made);
      return fail(st.error().text());
    }
    made.push_back(dir);
  }
  size_t next = 0;  // the entry the archive's cursor is on
  int rc = unzGoToFirstFile(z.get());
  for (StagedFile& file : staged) {
    for (; next < file.entry && rc == UNZ_OK; ++next) rc = unzGoToNextFile(z.get());
    Info e;
    if (rc != UNZ_OK || !current_info(z.get(), e)) {
      undo(files, staged, made);
      return fail("archive changed while read");
    }
    ReplaceOptions options;
    options.follow_links = false;
    options.mode = mode_for(file.target, check.entries[file.entry]);
    const ContentWriter content = [&](const std::function<bool(std::string_view)>& write) {
      return read_current(z.get(), e.info,
                          [&write](const char* data, size_t n) { return write({data, n}); });
    };
    if (FileStatus st = files.replace_with(file.staged, content, options); !st) {
      undo(files, staged, made);
      return fail(st.error().text());
    }
  }
  // 2. The swap: each old file moved aside, the new one renamed into its place.
  for (StagedFile& file : staged) {
    struct stat old {};
    if (::lstat(file.target.c_str(), &old) == 0) {
      const fs::path kept = beside(file.target, ".before-update");
      if (FileStatus st = files.rename(file.target, kept); !st) {
        undo(files, staged, made);
        return fail(st.error().text());
      }
      file.kept = kept;
    }
    if (FileStatus st = files.rename(file.staged, file.target); !st) {
      undo(files, staged, made);
      return fail(st.error().text());
    }
    file.swapped = true;
  }
  for (const StagedFile& file : staged)
    if (!file.kept.empty()) (void)files.remove(file.kept);
  result.ok = true;
  result.files = staged.size();
  return result;
}

std::vector<pid_t> find_processes(const fs::path& root, const std::string& name) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator("/proc", ec)) {
    const std::string s = d.path().filename().string();
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(s));
    if (pid != ::getpid() && is_target(pid, root, name)) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

bool end_process(const fs::path& root, const std::string& name, int grace_ms) {
  const std::vector<pid_t> pids = find_processes(root, name);
  if (pids.empty()) return false;
  const pid_t pid = pids.front();
  (void)signal_process(pid, SIGTERM);
  if (!wait_gone(pid, std::chrono::milliseconds(grace_ms)) && is_target(pid, root, name))
    (void)signal_process(pid, SIGKILL);
  return true;
}

bool start_detached(const fs::path& program) {
  Child child;  // not waited for: the updater ends while the host runs on
  return start_process({.program = program, .dir = program.parent_path(), .new_session = true},
                       child)
      .ok();
}

int run(Files& files, const fs::path& root, const Waits& waits, std::string* problem) {
  const fs::path archive = root / u8"幻枢" / "Tmpup" / "Upload.zip";
  std::error_code ec;
  if (!fs::exists(archive, ec)) return 0;
  // The 500 ms after ending the host are its time to go; then it is ended for sure.
  if (!end_process(root, "Core.exe", waits.after_end)) wait_ms(waits.after_end);
  const Install installed = install_archive(files, archive, root);
  wait_ms(waits.after_extract);
  (void)files.remove(archive);  // a run that cannot remove it finds it again next time
  start_detached(root / "Core.exe");  // the new host, or the old one untouched
  if (!installed.ok && problem) *problem = installed.problem;
  return installed.ok ? 0 : 1;
}

}  // namespace hs::updater
