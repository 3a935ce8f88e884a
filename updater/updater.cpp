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

size_t extract_archive(Files& files, const fs::path& zip, const fs::path& root,
                       const Limits& limits) {
  const ArchiveCheck check = check_archive(zip, limits);
  if (!check.ok) return 0;
  Zip z = open_zip(zip);
  if (!z) return 0;
  size_t written = 0;
  int rc = unzGoToFirstFile(z.get());
  for (const ArchiveEntry& entry : check.entries) {
    if (rc != UNZ_OK) break;
    std::error_code ec;
    const fs::path target = entry.path.empty() ? root : root / entry.path;
    if (entry.folder) {
      fs::create_directories(target, ec);
      if (ec || !fs::is_directory(target, ec)) break;
    } else {
      Info e;
      if (!current_info(z.get(), e) || !fs::is_directory(target.parent_path(), ec)) break;
      // Replaced in one step: a read-only or running file is replaced whole, a broken
      // entry never lands, and a link in its place is replaced, never followed.
      struct stat old {};
      mode_t mode;
      if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = (old.st_mode & 07777) | S_IWUSR;
      } else if (entry.mode != 0) {
        mode = (entry.mode & 0777) | S_IRUSR | S_IWUSR;
      } else {
        std::string ext = lower(target.extension().string());
        mode = ext == ".exe" ? 0755 : 0644;
      }
      ReplaceOptions options;
      options.follow_links = false;
      options.mode = mode;
      const ContentWriter content = [&](const std::function<bool(std::string_view)>& write) {
        return read_current(z.get(), e.info, [&write](const char* data, size_t n) {
          return write({data, n});
        });
      };
      if (!files.replace_with(target, content, options)) break;
    }
    ++written;
    rc = unzGoToNextFile(z.get());
  }
  return written;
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

int run(Files& files, const fs::path& root, const Waits& waits) {
  const fs::path archive = root / u8"幻枢" / "Tmpup" / "Upload.zip";
  std::error_code ec;
  if (!fs::exists(archive, ec)) return 0;
  // The 500 ms after ending the host are its time to go; then it is ended for sure.
  if (!end_process(root, "Core.exe", waits.after_end)) wait_ms(waits.after_end);
  extract_archive(files, archive, root);
  wait_ms(waits.after_extract);
  (void)files.remove(archive);  // a run that cannot remove it finds it again next time
  start_detached(root / "Core.exe");
  return 0;
}

}  // namespace hs::updater
