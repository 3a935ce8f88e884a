#include "updater.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "fake_files.h"
#include "fakes.h"

namespace hs::updater {
namespace {

namespace fs = std::filesystem;

PosixFiles files;  // the real file system the updater writes through

struct ZipEntry {
  std::string name;
  std::string data;
  uint32_t unix_mode = 0;  // with the file type bits; 0: made on DOS, no mode
  bool utf8 = false;
  int method = Z_DEFLATED;
};

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const auto& e : entries) {
    zip_fileinfo zi{};
    zi.external_fa = static_cast<uLong>(e.unix_mode) << 16;
    const uLong made_by = e.unix_mode ? (3u << 8) | 20 : 20;
    ASSERT_EQ(
        zipOpenNewFileInZip4_64(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, e.method,
                                e.method ? 6 : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, made_by, e.utf8 ? 0x800 : 0, 0),
        ZIP_OK);
    if (!e.data.empty())
      zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size()));
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Everything below a folder: relative path -> content ("<dir>" for folders).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    out[rel] = e.is_directory() ? "<dir>" : e.is_symlink() ? "<link>" : read_file(e.path());
  }
  return out;
}

// Waits for `done` with a bound; true when it came.
template <typename F>
bool eventually(F done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Updater : public ::testing::Test {
 protected:
  // R lives one level down, so that a path leaving it would land in `outside`.
  test::TempRunDir outside;
  fs::path root = outside.path() / "R";
  fs::path zip = outside.path() / "Upload.zip";

  Updater() { fs::create_directories(root); }
};

TEST_F(Updater, HostileOrDamagedArchivesChangeNothing) {
  struct Case {
    std::string problem;
    std::vector<ZipEntry> entries;
  };
  const std::vector<Case> kCases = {
      {"path leaves", {{"ok.txt", "fine"}, {"../escaped.txt", "x"}}},
      {"path leaves", {{"a/", ""}, {"a/../../escaped.txt", "x"}}},
      {"path leaves", {{"..\\escaped.txt", "x"}}},
      {"path leaves", {{"ok.txt", "fine"}, {"/tmp/escaped.txt", "x"}}},
      {"path leaves", {{"C:/escaped.txt", "x"}}},
      {"link", {{"ok.txt", "fine"}, {"link", "/etc/passwd", S_IFLNK | 0777}}},
      {"special", {{"pipe", "", S_IFIFO | 0644}}},
      {"folder with data", {{"./", "x"}}},
      {"bad name", {{"\xFF\xFE.txt", "x", 0, true}}},
      {"without a name", {{"ok.txt", "fine"}, {"", "x"}}},
      {"without a name", {{"", "", S_IFDIR | 0755}}},
  };
  for (const auto& c : kCases) {
    fs::remove(zip);
    make_zip(zip, c.entries);
    const auto before = snapshot(outside.path());
    const ArchiveCheck check = check_archive(zip);
    EXPECT_FALSE(check.ok) << c.problem;
    EXPECT_NE(check.problem.find(c.problem), std::string::npos) << check.problem;
    EXPECT_TRUE(check.entries.empty());
    const auto& what = c.problem;
    EXPECT_FALSE(install_archive(files, zip, root).ok) << what;
    EXPECT_EQ(snapshot(outside.path()), before) << what;
  }
}

TEST_F(Updater, BadCrcTruncatedOrForeignFilesChangeNothing) {
  // A stored entry, so that its bytes stand in the file as they are.
  make_zip(zip, {{"first.txt", "fine"}, {"second.txt", "PAYLOAD-PAYLOAD", 0, false, 0}});
  const std::string good = read_file(zip);
  const auto before = snapshot(root);

  std::string bad_crc = good;
  bad_crc[bad_crc.find("PAYLOAD")] = 'X';
  const std::string kVariants[] = {bad_crc, good.substr(0, good.size() / 2),
                                   good.substr(0, good.size() - 10), "not an archive at all", ""};
  for (const auto& bytes : kVariants) {
    write_file(zip, bytes);
    const ArchiveCheck check = check_archive(zip);
    EXPECT_FALSE(check.ok) << bytes.size();
    EXPECT_FALSE(check.problem.empty());
    if (bytes == bad_crc) {
      EXPECT_EQ(check.problem, "damaged data second.txt");
    }
    EXPECT_FALSE(install_archive(files, zip, root).ok) << bytes.size();
    EXPECT_EQ(snapshot(root), before);
  }
  EXPECT_FALSE(check_archive(outside.path() / "missing.zip").ok);
  write_file(zip, good);
  EXPECT_TRUE(check_archive(zip).ok);
}

TEST_F(Updater, EntryCountIsBounded) {
  make_zip(zip, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  Limits limits;
  limits.max_entries = 2;
  EXPECT_FALSE(check_archive(zip, limits).ok);
  limits.max_entries = 3;
  limits.max_total_bytes = 2;
  EXPECT_FALSE(check_archive(zip, limits).ok);
}

TEST_F(Updater, WritesFoldersAndFilesInArchiveOrder) {
  fs::create_directories(root / "plugin");
  write_file(root / "plugin" / "old.dll", "old");
  fs::permissions(root / "plugin" / "old.dll",
                  fs::perms::owner_read | fs::perms::group_read);  // read-only
  write_file(root / "Core.exe", "old host");
  fs::permissions(root / "Core.exe", fs::perms(0755));
  make_zip(zip, {
                    {"幻枢/", ""},
                    {"幻枢/Expand/", ""},
                    {"幻枢/Expand/silk.txt", "encoder"},
                    {"plugin\\old.dll", "new"},
                    {"Core.exe", "new host"},
                    {"tool.exe", "tool"},
                    {"script.sh", "#!/bin/sh", S_IFREG | 0750},
                    {"\xD0\xC2.txt", "gbk name"},  // "新" in GBK, no UTF-8 flag
                    {reinterpret_cast<const char*>(u8"旧.txt"), "utf-8 name", 0, true},
                });
  ASSERT_TRUE(check_archive(zip).ok) << check_archive(zip).problem;
  const Install installed = install_archive(files, zip, root);
  EXPECT_TRUE(installed.ok) << installed.problem;
  EXPECT_EQ(installed.files, 7u);
  EXPECT_EQ(read_file(root / u8"幻枢" / "Expand" / "silk.txt"), "encoder");
  EXPECT_EQ(read_file(root / "plugin" / "old.dll"), "new");
  EXPECT_EQ(read_file(root / "Core.exe"), "new host");
  EXPECT_EQ(read_file(root / u8"新.txt"), "gbk name");
  EXPECT_EQ(read_file(root / u8"旧.txt"), "utf-8 name");
  auto mode = [&](const char* name) {
    return static_cast<unsigned>(fs::status(root / name).permissions()) & 0777;
  };
  EXPECT_EQ(mode("Core.exe"), 0755u);  // the replaced file keeps its mode
  EXPECT_EQ(mode("tool.exe"), 0755u);
  EXPECT_EQ(mode("script.sh"), 0750u);
  EXPECT_EQ(mode("plugin/old.dll") & 0200, 0200u);  // writable again
  int leftovers = 0;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().front() == '.') ++leftovers;
  EXPECT_EQ(leftovers, 0);
}

TEST_F(Updater, MissingFoldersAreCreatedWithoutTheirEntries) {
  // As `zip -D` and Python's zipfile write them: no entry for "sub/" or "sub/deeper/".
  make_zip(zip, {{"a.txt", "1"}, {"sub/b.txt", "2"}, {"sub/deeper/c.txt", "3"}, {"d.txt", "4"}});
  const Install installed = install_archive(files, zip, root);
  ASSERT_TRUE(installed.ok) << installed.problem;
  EXPECT_EQ(installed.files, 4u);
  EXPECT_EQ(snapshot(root), (std::map<std::string, std::string>{{"a.txt", "1"},
                                                                 {"sub", "<dir>"},
                                                                 {"sub/b.txt", "2"},
                                                                 {"sub/deeper", "<dir>"},
                                                                 {"sub/deeper/c.txt", "3"},
                                                                 {"d.txt", "4"}}));
}

// Any failure before the last entry is in place leaves R as it was: old files with their
// content, no new file, no new folder, no staged copy.
TEST_F(Updater, AFailureAtAnyStepLeavesTheRunDirectoryAsItWas) {
  using Step = test::FakeFiles::Step;
  struct Case {
    const char* what;
    std::function<void(test::FakeFiles&)> fault;
    std::vector<ZipEntry> entries;
    const char* problem;
  };
  const std::vector<ZipEntry> kUpdate = {
      {"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"new/c.txt", "new c"}, {"z.txt", "new z"}};
  const Case kCases[] = {
      {"the last file cannot be written", [&](auto& f) { f.fail(root / ".z.txt.update", Step::kWrite); },
       kUpdate, "No space left on device"},
      {"the last file cannot be flushed",
       [&](auto& f) { f.fail(root / ".z.txt.update", Step::kFsync, EIO); }, kUpdate,
       "Input/output error"},
      {"the last new file cannot be renamed into place",
       [&](auto& f) { f.fail(root / ".z.txt.update", Step::kRename, EACCES); }, kUpdate,
       "Permission denied"},
      {"the last old file cannot be moved aside",
       [&](auto& f) { f.fail(root / "z.txt", Step::kRename, EBUSY); }, kUpdate,
       "Device or resource busy"},
      {"a middle new file cannot be renamed into place",
       [&](auto& f) { f.fail(root / "new" / ".c.txt.update", Step::kRename, EXDEV); }, kUpdate,
       "cross-device"},
      {"a file where a folder must go", [](auto&) {},
       {{"a.txt", "new a"}, {"old.txt/x.txt", "x"}}, "not a folder: old.txt"},
      {"a folder where a file must go", [](auto&) {}, {{"a.txt", "new a"}, {"sub", "x"}},
       "a folder is in the way: sub"},
      {"one entry twice", [](auto&) {}, {{"a.txt", "1"}, {"new/x", "2"}, {"a.txt", "3"}},
       "entry twice: a.txt"},
      // One name for a file of the archive and a folder of another entry, in either order.
      {"a file of the archive where its folder must go", [](auto&) {},
       {{"l", "file"}, {"l/x", "x"}}, "not a folder: l"},
      {"a folder of the archive where its file must go", [](auto&) {},
       {{"l/x", "x"}, {"l", "file"}}, "a folder is in the way: l"},
  };
  write_file(root / "a.txt", "old a");
  write_file(root / "old.txt", "old");
  write_file(root / "z.txt", "old z");
  fs::create_directories(root / "sub");
  write_file(root / "sub" / "b.txt", "old b");
  const auto before = snapshot(root);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(zip);
    make_zip(zip, c.entries);
    test::FakeFiles faulty;
    c.fault(faulty);
    const Install installed = install_archive(faulty, zip, root);
    EXPECT_FALSE(installed.ok);
    EXPECT_NE(installed.problem.find(c.problem), std::string::npos) << installed.problem;
    EXPECT_EQ(snapshot(root), before);
  }
  // Healed, the same archive goes in whole.
  make_zip(zip, kUpdate);
  ASSERT_TRUE(install_archive(files, zip, root).ok);
  EXPECT_EQ(read_file(root / "new" / "c.txt"), "new c");
  EXPECT_EQ(read_file(root / "z.txt"), "new z");
  EXPECT_EQ(read_file(root / "old.txt"), "old");
}

// The real program, against a stand-in host in a fresh R.
class UpdaterProgram : public Updater {
 protected:
  UpdaterProgram() {
    fs::copy_file(HS_UPLOAD_EXE, root / "UpLoad.exe");
    fs::copy_file(HS_FAKE_CORE, root / "Core.exe");
    fs::create_directories(root / u8"幻枢" / "Tmpup");
  }
  ~UpdaterProgram() override { children_.clear(); }  // each killed and waited for
  fs::path archive() const { return root / u8"幻枢" / "Tmpup" / "Upload.zip"; }

  pid_t spawn(const fs::path& program, std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    auto child = std::make_unique<test::ChildProcess>(
        test::ChildLaunch{.args = args,
                          .env = {"HS_UPDATER_WAIT_PERCENT=0"},
                          .out = test::ChildLaunch::Output::Inherit});
    const pid_t pid = child->pid();
    children_.push_back(std::move(child));
    return pid;
  }
  // Exit status of a child, waiting with a bound; -1 when it did not end.
  int wait_child(pid_t pid) {
    const auto it = std::find_if(children_.begin(), children_.end(),
                                 [&](const auto& c) { return c->pid() == pid; });
    if (it == children_.end()) return -1;
    const auto status = (*it)->wait_exit(std::chrono::seconds(10));
    if (!status) return -1;
    children_.erase(it);
    return status->raw;
  }
  int starts() const {
    std::istringstream in(read_file(root / "core_started.txt"));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("started", 0) == 0;
    return n;
  }

  std::vector<std::unique_ptr<test::ChildProcess>> children_;
};

TEST_F(UpdaterProgram, EndsTheHostUnpacksDeletesAndRestarts) {
  const pid_t host = spawn(root / "Core.exe", {"stay"});
  ASSERT_TRUE(eventually([&] { return starts() == 1; }));
  EXPECT_EQ(find_processes(root, "core.EXE"), std::vector<pid_t>{host});
  make_zip(archive(), {{"new/", ""}, {"new/file.txt", "unpacked"}});

  const pid_t updater = spawn(root / "UpLoad.exe", {});
  EXPECT_EQ(wait_child(updater), 0);
  const int host_status = wait_child(host);
  EXPECT_TRUE(WIFSIGNALED(host_status));
  EXPECT_EQ(read_file(root / "new" / "file.txt"), "unpacked");
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_TRUE(eventually([&] { return starts() == 2; }));  // the host runs again
}

TEST_F(UpdaterProgram, WithoutAnArchiveNothingHappens) {
  const pid_t host = spawn(root / "Core.exe", {"stay"});
  ASSERT_TRUE(eventually([&] { return starts() == 1; }));
  EXPECT_EQ(wait_child(spawn(root / "UpLoad.exe", {})), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(host, &status, WNOHANG), 0);  // still running
  EXPECT_EQ(starts(), 1);
}

// --help only answers: the archive waiting is left for a real run, and no host is started.
TEST_F(UpdaterProgram, HelpTouchesNothing) {
  make_zip(archive(), {{"new/file.txt", "unpacked"}});
  EXPECT_EQ(wait_child(spawn(root / "UpLoad.exe", {"--help"})), 0);
  EXPECT_TRUE(fs::exists(archive()));
  EXPECT_FALSE(fs::exists(root / "new"));
  EXPECT_FALSE(fs::exists(root / "core_started.txt"));
}

// A damaged archive, or one that cannot be installed whole, changes nothing in R: the
// updater says why, exits 1, removes the archive and starts the old host again.
TEST_F(UpdaterProgram, AnArchiveNotInstalledLeavesRAndRestartsTheOldHost) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* problem;
  };
  const Case kCases[] = {
      {"damaged", [](const fs::path& p) { write_file(p, "PK\x03\x04 broken"); },
       "not a readable archive"},
      {"a folder in the way of its last file",
       [](const fs::path& p) { make_zip(p, {{"a.txt", "1"}, {"sub/b.txt", "2"}, {"blocked", "3"}}); },
       "a folder is in the way: blocked"},
  };
  fs::create_directories(root / "blocked" / "inside");
  int started = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c.make(archive());
    const auto before = snapshot(root);
    test::ChildProcess child(test::ChildLaunch{.args = {(root / "UpLoad.exe").string()},
                                               .env = {"HS_UPDATER_WAIT_PERCENT=0"},
                                               .err = test::ChildLaunch::Output::Lines});
    const auto status = child.wait_exit(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(status->raw) && WEXITSTATUS(status->raw) == 1);
    ASSERT_TRUE(child.wait_error_lines(1, std::chrono::seconds(10)));
    EXPECT_NE(child.error_output().find(std::string("UpLoad.exe: the update was not installed, nothing "
                                            "changed: ") + c.problem),
              std::string::npos)
        << child.error_output();
    EXPECT_FALSE(fs::exists(archive()));
    ++started;
    EXPECT_TRUE(eventually([&] { return starts() == started; }));
    auto after = snapshot(root);
    after.erase("core_started.txt");
    auto expected = before;
    expected.erase("core_started.txt");
    expected.erase((fs::path(u8"幻枢") / "Tmpup" / "Upload.zip").string());
    EXPECT_EQ(after, expected);
  }
}

TEST_F(UpdaterProgram, AHostOfAnotherFolderIsLeftAlone) {
  const fs::path other = outside.path() / "other";
  fs::create_directories(other);
  fs::copy_file(HS_FAKE_CORE, other / "CORE.EXE");
  const pid_t foreign = spawn(other / "CORE.EXE", {"stay"});
  ASSERT_TRUE(eventually([&] { return fs::exists(other / "core_started.txt"); }));
  EXPECT_TRUE(find_processes(root, "Core.exe").empty());
  EXPECT_EQ(find_processes(other, "Core.exe"), std::vector<pid_t>{foreign});
  make_zip(archive(), {{"x.txt", "x"}});
  EXPECT_EQ(wait_child(spawn(root / "UpLoad.exe", {})), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), 0);  // still running
}

}  // namespace
}  // namespace hs::updater
