#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <functional>
#include <optional>

#include "base/ini_file.h"
#include "fakes.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

struct FilesTest : ::testing::Test {
  test::TempRunDir dir;
  fs::path folder = dir.data();
  fs::path file = folder / "a.ini";
  PosixFiles files;

  static void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Every entry of `where` whose name starts with "." (the temporary files).
  static std::vector<std::string> temporaries(const fs::path& where) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(where))
      if (e.path().filename().string().starts_with("."))
        out.push_back(e.path().filename().string());
    return out;
  }
};

// Files of this process may grow to `limit` bytes while the object lives; a write beyond
// fails with EFBIG, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small {
      limit, old_.rlim_max
    };
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, handler_);
  }

 private:
  struct rlimit old_ {};
  sighandler_t handler_;
};

// The process's umask is `mask` while the object lives.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(FilesTest, ModesFollowTheUmaskTheReplacedFileAndTheSecretsRule) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> before;  // none: the file is new
    unsigned after;
  };
  const Case kCases[] = {
      {"a.ini", 022, std::nullopt, 0644},
      {"a.ini", 077, std::nullopt, 0600},
      {"a.ini", 0, std::nullopt, 0666},
      {"a.ini", 077, 0664, 0664},  // a replacement keeps the old mode, whatever the umask
      {"a.ini", 0, 0400, 0400},
      {"config.ini", 0, std::nullopt, 0600},
      {"config.ini", 022, 0644, 0600},
      {"config.ini", 022, 0666, 0600},
      {"config.ini", 022, 0400, 0400},
      {"config.ini.utf8.bak", 0, std::nullopt, 0600},
      {"config.ini.utf8.bak.3", 022, 0644, 0600},
      {"config.ini.tmp", 022, std::nullopt, 0600},
      {"myconfig.ini", 022, std::nullopt, 0644},
      {"config.ini2", 022, std::nullopt, 0644},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " umask " + std::to_string(c.umask));
    const fs::path target = folder / c.name;
    fs::remove(target);
    if (c.before) {
      put(target, "old");
      ::chmod(target.c_str(), *c.before);
    }
    {
      UmaskScope mask(c.umask);
      EXPECT_EQ(new_file_mode(), 0666u & ~c.umask);
      ASSERT_TRUE(files.replace(target, "new"));
    }
    EXPECT_EQ(mode_of(target), c.after);
    // An append creating the file, or adding to it, follows the same rule.
    fs::remove(target);
    if (c.before) {
      put(target, "old");
      ::chmod(target.c_str(), *c.before);
    }
    {
      UmaskScope mask(c.umask);
      ASSERT_TRUE(files.append(target, "line\n"));
    }
    EXPECT_EQ(mode_of(target), c.after);
  }
  // An explicit mode is capped for a file holding secrets too.
  ReplaceOptions open_mode;
  open_mode.mode = 0644;
  ASSERT_TRUE(files.replace_with(
      folder / "config.ini", [](const auto& write) { return write("x"); }, open_mode));
  EXPECT_EQ(mode_of(folder / "config.ini"), 0600u);
}

TEST_F(FilesTest, ReplaceWritesTheWholeContentAndKeepsTheMode) {
  UmaskScope mask(022);
  ASSERT_TRUE(files.replace(file, "new file"));
  EXPECT_EQ(bytes(file), "new file");
  EXPECT_EQ(mode_of(file), 0644u);
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(files.replace(file, std::string(100000, 'z')));
  EXPECT_EQ(bytes(file), std::string(100000, 'z'));
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE(files.replace(file, ""));
  EXPECT_EQ(bytes(file), "");
  ReplaceOptions executable;
  executable.mode = 0755;
  ASSERT_TRUE(files.replace_with(
      file, [](const auto& write) { return write("#!") && write("/bin/sh"); }, executable));
  EXPECT_EQ(bytes(file), "#!/bin/sh");
  EXPECT_EQ(mode_of(file), 0755u);
  EXPECT_TRUE(temporaries(folder).empty());
}

TEST_F(FilesTest, AFailedReplaceLeavesTheOldFileWholeAndNoTemporary) {
  const fs::path busy = folder / "busy";  // a folder where the file should be: rename refuses
  fs::create_directories(busy / "inside");
  put(file, "old content");
  struct Case {
    const char* what;
    fs::path target;
    std::function<FileStatus()> replace;
    std::string step;
    int code;
  };
  const Case kCases[] = {
      {"full disk", file,
       [&] {
         FileSizeLimit full(64);
         return files.replace(file, std::string(4096, 'n'));
       },
       "write", EFBIG},
      {"rename refused", busy, [&] { return files.replace(busy, "data"); }, "rename", EISDIR},
      {"missing folder", folder / "gone" / "x.ini",
       [&] { return files.replace(folder / "gone" / "x.ini", "d"); }, "create", ENOENT},
      {"content gave up", file,
       [&] {
         return files.replace_with(file, [](const auto& write) { return write("part") && false; },
                                   {});
       },
       "write", ECANCELED},
  };
  for (const Case& c : kCases) {
    const FileStatus status = c.replace();
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error().step, c.step) << c.what;
    EXPECT_EQ(status.error().code, c.code) << c.what;
    EXPECT_EQ(status.error().path, c.target) << c.what;
    EXPECT_NE(status.error().text().find(std::strerror(c.code)), std::string::npos)
        << status.error().text();
    EXPECT_EQ(bytes(file), "old content") << c.what;
    EXPECT_TRUE(fs::is_directory(busy / "inside")) << c.what;
    EXPECT_TRUE(temporaries(folder).empty()) << c.what;
  }
}

TEST_F(FilesTest, ReplaceThroughALinkReplacesItsFinalTargetAndKeepsTheLink) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere / "deeper");
  struct Case {
    const char* what;
    std::vector<std::pair<fs::path, fs::path>> links;  // link -> what it points to, made in order
    fs::path target;                                   // the file that must get the content
  };
  const Case kCases[] = {
      {"absolute", {{file, elsewhere / "t1.ini"}}, elsewhere / "t1.ini"},
      {"relative", {{file, "../elsewhere/t2.ini"}}, elsewhere / "t2.ini"},
      {"chain",
       {{elsewhere / "hop.ini", "deeper/t3.ini"}, {file, elsewhere / "hop.ini"}},
       elsewhere / "deeper" / "t3.ini"},
      {"not yet made", {{file, elsewhere / "new.ini"}}, elsewhere / "new.ini"},
  };
  for (const Case& c : kCases) {
    for (const auto& [link, to] : c.links) {
      fs::remove(link);
      fs::create_symlink(to, link);
    }
    if (std::string(c.what) != "not yet made") put(c.target, "old");
    ASSERT_TRUE(files.replace(file, "granted")) << c.what;
    EXPECT_TRUE(fs::is_symlink(file)) << c.what;
    EXPECT_EQ(fs::read_symlink(file), c.links.back().second) << c.what;
    EXPECT_EQ(bytes(c.target), "granted") << c.what;
    EXPECT_TRUE(temporaries(folder).empty()) << c.what;
    EXPECT_TRUE(temporaries(c.target.parent_path()).empty()) << c.what;
  }

  // A loop of links names no file.
  fs::remove(file);
  fs::create_symlink("b.ini", file);
  fs::create_symlink("a.ini", folder / "b.ini");
  const FileStatus loop = files.replace(file, "x");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().code, ELOOP);

  // Not followed when asked: the link itself becomes the file, its target untouched.
  fs::remove(file);
  fs::create_symlink(elsewhere / "t1.ini", file);
  ReplaceOptions own;
  own.follow_links = false;
  ASSERT_TRUE(files.replace_with(
      file, [](const auto& write) { return write("own"); }, own));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(bytes(file), "own");
  EXPECT_EQ(bytes(elsewhere / "t1.ini"), "granted");
}

// A file put in place by another writer after the last check, just before the rename,
// is what the replacement displaces: refused, it is put back and the new content dropped;
// accepted, the new content stays. Staged, the content is written in pieces.
TEST_F(FilesTest, AReplacementPutsBackAFileItWasNotMadeFrom) {
  put(file, "old");
  struct stat planned {};
  ASSERT_EQ(::stat(file.c_str(), &planned), 0);
  ReplaceOptions options;
  options.before_rename = [&]() -> FileStatus {
    put(folder / "edit", "by hand");
    fs::rename(folder / "edit", file);
    return {};
  };
  options.displaced = [&](const FileStamp& displaced) -> FileStatus {
    if (displaced.inode != planned.st_ino) return FileError{"changed", file, EAGAIN};
    return {};
  };
  const FileStatus refused = files.replace_with(
      file, [](const auto& write) { return write("new"); }, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, "changed");
  EXPECT_EQ(bytes(file), "by hand");
  EXPECT_TRUE(temporaries(folder).empty());

  ASSERT_EQ(::stat(file.c_str(), &planned), 0);
  options.before_rename = nullptr;
  std::unique_ptr<StagedReplacement> staged;
  ASSERT_TRUE(files.begin_replace(file, options, staged));
  ASSERT_TRUE(staged->write("ne"));
  ASSERT_TRUE(staged->write("w"));
  ASSERT_TRUE(staged->flush());
  EXPECT_EQ(bytes(file), "by hand");
  ASSERT_TRUE(staged->finish());
  EXPECT_EQ(bytes(file), "new");
  EXPECT_TRUE(temporaries(folder).empty());

  // Dropped unfinished, a staged replacement leaves the file and no temporary.
  ASSERT_TRUE(files.begin_replace(file, {}, staged));
  ASSERT_TRUE(staged->write("never"));
  staged.reset();
  EXPECT_EQ(bytes(file), "new");
  EXPECT_TRUE(temporaries(folder).empty());
}

TEST_F(FilesTest, AnIniWriteThroughALinkedDataFileReachesTheTarget) {
  const fs::path target = dir.path() / "shared" / u8"群授权.ini";
  fs::create_directories(target.parent_path());
  put(target, "[5000]\r\n开关=开\r\n");
  const fs::path link = folder / u8"群授权.ini";
  fs::create_symlink(target, link);
  IniStore ini(files);
  ASSERT_TRUE(ini.write(link, "5000", "授权到期", "2030年1月1日"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(bytes(target), "[5000]\r\n开关=开\r\n授权到期=2030年1月1日\r\n");
  EXPECT_EQ(ini.read(link, "5000", "授权到期"), "2030年1月1日");
}

TEST_F(FilesTest, AppendAddsAtTheEndAndAFailedOneIsCutBack) {
  ASSERT_TRUE(files.append(file, "one\n"));
  ASSERT_TRUE(files.append(file, "two\n"));
  EXPECT_EQ(bytes(file), "one\ntwo\n");
  {
    FileSizeLimit full(10);
    const FileStatus status = files.append(file, "three is too long\n");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, EFBIG);
  }
  EXPECT_EQ(bytes(file), "one\ntwo\n");
}

TEST_F(FilesTest, ReadRemoveListStatAndFolders) {
  std::string out = "stale";
  const FileStatus missing = files.read(file, out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + file.string() + ": No such file or directory");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(files.stat(file).exists);

  put(file, std::string("a\0b", 3));
  ASSERT_TRUE(files.read(file, out));
  EXPECT_EQ(out, std::string("a\0b", 3));
  const FileInfo info = files.stat(file);
  EXPECT_TRUE(info.exists && info.regular && !info.directory);
  EXPECT_EQ(info.size, 3u);

  ASSERT_TRUE(files.make_dirs(folder / "x" / "y"));
  ASSERT_TRUE(files.make_dirs(folder / "x" / "y"));  // already there: no error
  EXPECT_TRUE(files.stat(folder / "x").directory);
  EXPECT_FALSE(files.make_dirs(file / "below a file"));
  put(folder / "b.txt", "");
  std::vector<std::string> names;
  ASSERT_TRUE(files.list(folder, names));
  EXPECT_EQ(names, (std::vector<std::string>{"a.ini", "b.txt", "x"}));
  EXPECT_FALSE(files.list(folder / "none", names));

  ASSERT_TRUE(files.remove(file));
  ASSERT_TRUE(files.remove(file));  // already gone: no error
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(files.remove(folder / "x"));  // a folder is no file
}

TEST(FakeFiles, FailsTheChosenPathsAtTheirStepAndCountsCalls) {
  test::TempRunDir dir;
  const fs::path a = dir.data() / "a", b = dir.data() / "b";
  test::FakeFiles files;
  files.fail(a, test::FakeFiles::Step::kRename, EACCES);
  const FileStatus refused = files.replace(a, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "rename " + a.string() + ": Permission denied");
  EXPECT_FALSE(fs::exists(a));
  ASSERT_TRUE(files.replace(b, "y"));
  files.fail_all(test::FakeFiles::Step::kWrite);
  EXPECT_FALSE(files.append(b, "z"));
  files.heal();
  ASSERT_TRUE(files.replace(a, "x"));
  EXPECT_EQ(files.count("replace"), 3);
  EXPECT_EQ(files.count("append"), 1);
}

}  // namespace
}  // namespace hs
