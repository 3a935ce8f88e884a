#include "base/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "child_process.h"
#include "fake_files.h"
#include "fakes.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

// A literal with its embedded zero bytes.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

class IniFile : public ::testing::Test {
 protected:
  test::TempRunDir dir;
  fs::path file = dir.data() / "t.ini";
  PosixFiles files;
  IniStore ini{files};

  void put(const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string content() {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Moves the file's modification time an hour back, as for a file not edited lately.
  void age() {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
};

TEST_F(IniFile, ReadsWithProfileSemantics) {
  put("; comment=1\r\n"
      "top=before any section\r\n"
      "[基本配置]\r\n"
      "  机器人QQ  =  12345  \r\n"
      "主人QQ=111|222\r\n"
      "Quoted=\"  spaced  \"\r\n"
      "single='x'\r\n"
      "mixed=\"x'\r\n"
      "empty=\r\n"
      "Key=first\r\n"
      "KEY=second\r\n"
      ";hidden=1\r\n"
      "no equals sign\r\n"
      "=no name\r\n"
      "[ Other Section ]\n"
      "a=1\n"
      "[基本配置]\r\n"
      "late=from the second copy\r\n"
      "key=third\r\n");
  struct Case {
    Gbk section, key, def, value;
  };
  const Case kCases[] = {
      {"基本配置", "机器人QQ", "", "12345"},
      {" 基本配置\t", "\t机器人qq ", "", "12345"},
      {"基本配置", "quoted", "", "  spaced  "},
      {"基本配置", "single", "", "x"},
      {"基本配置", "mixed", "", "\"x'"},
      {"基本配置", "empty", "d", ""},
      {"基本配置", "key", "", "first"},
      {"基本配置", "late", "", "from the second copy"},
      {"other section", "A", "", "1"},
      {"基本配置", "missing", "dflt", "dflt"},
      {"missing", "a", "dflt", "dflt"},
      {"基本配置", "hidden", "", ""},
      {"基本配置", ";hidden", "", ""},
      {"基本配置", "no equals sign", "-", "-"},
      {"", "top", "", ""},
      {"基本配置", "  ", "dflt", ""},  // empty names read as empty text, not the default
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ini.read(file, c.section, c.key, c.def), c.value) << c.section << "/" << c.key;
  EXPECT_EQ(ini.sections(file), (std::vector<Gbk>{"基本配置", "Other Section"}));
  EXPECT_EQ(ini.keys(file, "基本配置"), (std::vector<Gbk>{"机器人QQ", "主人QQ", "Quoted", "single",
                                                          "mixed", "empty", "Key", "late"}));
  EXPECT_TRUE(ini.has_key(file, "基本配置", "EMPTY"));
  EXPECT_FALSE(ini.has_key(file, "基本配置", "missing"));
}

TEST_F(IniFile, GbkTrailBytesAreNotAsciiLetters) {
  // 81 41 and 81 61 are different characters although their trail bytes are "A" and "a";
  // 81 5D ends in "]" but is no end of the section name.
  put("[\x81\x41]\r\nk=upper\r\n[\x81\x61]\r\nk=lower\r\n[x\x81\x5D]\r\nk=bracket\r\n");
  EXPECT_EQ(ini.read(file, "\x81\x41", "k"), "upper");
  EXPECT_EQ(ini.read(file, "\x81\x61", "k"), "lower");
  EXPECT_EQ(ini.read(file, "x\x81\x5D", "k"), "bracket");
}

TEST_F(IniFile, MissingOrEmptyFiles) {
  EXPECT_EQ(ini.read(file, "s", "k", "d"), "d");
  EXPECT_TRUE(ini.sections(file).empty());
  put("   \r\n\t\r\n");
  EXPECT_TRUE(ini.sections(file).empty());
  EXPECT_EQ(ini.read(file, "s", "k", "d"), "d");
  EXPECT_EQ(ini.read(dir.data(), "s", "k", "d"), "d");  // a folder is no file
}

TEST_F(IniFile, WriteCreatesAndKeepsEveryOtherLine) {
  ini.write(file, "群1", "开关", "开");
  EXPECT_EQ(content(), "[群1]\r\n开关=开\r\n");

  put("; keep me\r\n[a]\r\nx = 1 \r\n\r\n[b]\nY=2\n; tail comment");
  ini.write(file, "A", "X", "10");   // existing key: its line is replaced, its name kept
  ini.write(file, "a", "new", "n");  // new key: after the section's last line
  ini.write(file, "c", "k", "v");    // new section: at the end
  EXPECT_EQ(content(),
            "; keep me\r\n[a]\r\nx=10\r\nnew=n\r\n\r\n[b]\nY=2\n; tail comment\r\n[c]\r\nk=v\r\n");
  EXPECT_EQ(ini.read(file, "a", "x"), "10");
  EXPECT_EQ(ini.read(file, "b", "y"), "2");
}

TEST_F(IniFile, LineBreaksInValuesBecomeHostLineBreaks) {
  ini.write(file, "s", "k", "one\r\ntwo\nthree\rfour");
  ini.write(file, "s", "k2", "a\\nb");
  EXPECT_EQ(ini.read(file, "s", "k"), "one\\ntwo\\nthree\\nfour");
  EXPECT_EQ(ini.read(file, "s", "k2"), "a\\nb");
  // A value cannot add a section or a key.
  ini.write(file, "s", "k3", "x\r\n[evil]\r\nk=1");
  EXPECT_EQ(ini.sections(file), std::vector<Gbk>{"s"});
  // Names that could not be read back are refused.
  ini.write(file, "s", "a=b", "1");
  ini.write(file, "s", "[x]", "1");
  ini.write(file, "s\r\n[t]", "k", "1");
  ini.write(file, " ", "k", "1");
  // A section ending in a GBK lead byte: its header's "]" would be read as the trail
  // byte, and the key would land in the section before.
  ini.write(file, "t\x81", "k9", "1");
  ini.write(file, "菜=\xA5", "k9", "1");
  EXPECT_EQ(ini.keys(file, "s"), (std::vector<Gbk>{"k", "k2", "k3"}));
  EXPECT_EQ(ini.sections(file), std::vector<Gbk>{"s"});
}

TEST_F(IniFile, RemoveKeyAndSection) {
  put("[a]\r\nk=1\r\nj=2\r\n[b]\r\nk=3\r\n[A]\r\nK=4\r\n");
  ini.remove_key(file, "a", "k");
  EXPECT_EQ(content(), "[a]\r\nj=2\r\n[b]\r\nk=3\r\n[A]\r\n");
  ini.remove_section(file, "A");
  EXPECT_EQ(content(), "[b]\r\nk=3\r\n");
  ini.remove_section(file, "missing");
  ini.remove_key(file, "b", "missing");
  EXPECT_EQ(content(), "[b]\r\nk=3\r\n");
}

TEST_F(IniFile, WriteReplacesTheFileAtomically) {
  put("[s]\r\nk=old\r\n");
  int old_fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  ::chmod(file.c_str(), 0640);
  ini.write(file, "s", "k", "new");
  // The old file was replaced, not rewritten in place: a reader holding it sees it whole.
  char buf[64] = {};
  ASSERT_GT(::pread(old_fd, buf, sizeof buf - 1, 0), 0);
  ::close(old_fd);
  EXPECT_STREQ(buf, "[s]\r\nk=old\r\n");
  EXPECT_EQ(content(), "[s]\r\nk=new\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.data())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(IniFile, WriteIntoAMissingFolderFailsQuietly) {
  fs::path nowhere = dir.data() / "no" / "x.ini";
  ini.write(nowhere, "s", "k", "v");
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_EQ(ini.read(nowhere, "s", "k", "d"), "d");
}

TEST_F(IniFile, LongValuesAndManySectionsAreReadWhole) {
  const Gbk big(1 << 20, 'x');
  const Gbk long_chinese = [] {
    Gbk s;
    for (int i = 0; i < 6000; ++i) s += "幻";
    return s + "end";
  }();
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "[" + std::to_string(100000 + i) + "]\r\n开关=开\r\n";
  put(many);
  ini.write(file, "s", "big", big);
  ini.write(file, "s", "cn", long_chinese);
  EXPECT_EQ(ini.read(file, "s", "big"), big);
  EXPECT_EQ(ini.read(file, "s", "cn"), long_chinese);
  auto names = ini.sections(file);
  ASSERT_EQ(names.size(), 3001u);
  EXPECT_EQ(names[2999], "102999");
  EXPECT_EQ(names.back(), "s");
  IniStore fresh{files};  // the file itself holds everything
  EXPECT_EQ(fresh.read(file, "s", "big"), big);
}

TEST_F(IniFile, OddFilesHaveDefinedReadings) {
  struct Case {
    std::string bytes;
    Gbk section, key, value;
  };
  const Case kCases[] = {
      {"[s]\r\nk=" + std::string(100 * 1024, 'v'), "s", "k",
       std::string(100 * 1024, 'v')},  // no final break
      {bytes("[s]\r\nk=a\0b\r\nj=2\r\n"), "s", "k", bytes("a\0b")},
      {bytes("[s]\r\nk=a\0b\r\nj=2\r\n"), "s", "j", "2"},
      {"[s\r\nk=1\r\n", "s", "k", ""},  // an unclosed header is no section
      {"[s]x\r\nk=1\r\n", "s", "k", "1"},
      {"[a]b]\r\nk=1\r\n", "a]b", "k", "1"},
      {"[s]\r\nk==x=\r\n", "s", "k", "=x="},
      {"\xEF\xBB\xBF[s]\r\nk=1\r\n", "s", "k", "1"},  // a leading UTF-8 mark is passed over
  };
  for (const auto& c : kCases) {
    put(c.bytes);
    IniStore fresh{files};
    EXPECT_EQ(fresh.read(file, c.section, c.key), c.value) << c.bytes.substr(0, 20);
  }
}

TEST_F(IniFile, WritingAFileWithOddLinesLosesNothing) {
  const std::string original = bytes("junk\0line\r\n[s]\r\nk=1\r\n   \r\n[t]\r\nz=9");
  put(original);
  ini.write(file, "t", "k", "2");
  EXPECT_EQ(content(), original + "\r\nk=2\r\n");
  ini.write(file, "s", "k", "3");
  EXPECT_EQ(content(), bytes("junk\0line\r\n[s]\r\nk=3\r\n   \r\n[t]\r\nz=9\r\nk=2\r\n"));
}

TEST_F(IniFile, UnchangedFileIsParsedOnceAndEditsByHandAreSeen) {
  put("[s]\r\nk=1\r\n");
  age();
  EXPECT_EQ(ini.read(file, "s", "k"), "1");
  const size_t parses = ini.parse_count();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ini.read(file, "s", "k"), "1");
  EXPECT_EQ(ini.sections(file), std::vector<Gbk>{"s"});
  EXPECT_EQ(ini.parse_count(), parses);

  // Same size, same (restored) modification time: the change time still tells.
  put("[s]\r\nk=2\r\n");
  age();
  EXPECT_EQ(ini.read(file, "s", "k"), "2");
  // An edit straight after a read, within one time-stamp tick, is seen too.
  put("[s]\r\nk=3\r\n");
  EXPECT_EQ(ini.read(file, "s", "k"), "3");
  put("[s]\r\nk=4\r\n");
  EXPECT_EQ(ini.read(file, "s", "k"), "4");
  // Replaced by another file (new inode) and removed.
  fs::path other = dir.data() / "other.ini";
  std::ofstream(other, std::ios::binary) << "[s]\r\nk=5\r\n";
  fs::rename(other, file);
  EXPECT_EQ(ini.read(file, "s", "k"), "5");
  fs::remove(file);
  EXPECT_EQ(ini.read(file, "s", "k", "gone"), "gone");
}

TEST_F(IniFile, TwoStoresSeeEachOthersWrites) {
  IniStore other{files};
  ini.write(file, "s", "k", "1");
  EXPECT_EQ(other.read(file, "s", "k"), "1");
  other.write(file, "s", "k", "22");
  EXPECT_EQ(ini.read(file, "s", "k"), "22");
  ini.remove_key(file, "s", "k");
  EXPECT_EQ(other.read(file, "s", "k", "d"), "d");
}

// Everything a reader can ask of the store, for comparing two stores.
std::string whole_view(IniStore& store, const fs::path& file) {
  std::string out;
  for (const Gbk& section : store.sections(file)) {
    out += "[" + section + "]";
    for (const Gbk& key : store.keys(file, section))
      out += key + "=" + store.read(file, section, key) + ";";
    out += "\n";
  }
  return out;
}

TEST_F(IniFile, OwnWritesKeepTheParseAsAFreshParseWouldSeeIt) {
  // Odd lines, duplicate sections in other cases, a section without keys, blank
  // lines, a file without a final line break, and more keys than a small section has.
  std::string original =
      "\xEF\xBB\xBF; head\r\n[A]\r\nx=1\r\n\r\n[b]\n y = 2 "
      "\n[a]\r\nx=9\r\nz=3\r\n[empty]\r\n[big]\r\n";
  for (int i = 0; i < 20; ++i)
    original += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  original += "[last]\r\nq='quoted'";
  put(original);
  age();
  ini.read(file, "a", "x");
  const size_t parses = ini.parse_count();
  struct Step {
    const char* op;
    Gbk section, key, value;
  };
  const Step kSteps[] = {
      {"write", "a", "x", "10"},   // a key of the first occurrence
      {"write", "A", "z", "30"},   // a key of the duplicate occurrence
      {"write", "b", "new", "n"},  // a new key after the section's last line
      {"write", "empty", "e", "1"},
      {"write", "big", "K7", "seven"},  // found through the key table, case folded
      {"write", "big", "k20", "20"},
      {"write", "last", "q", "unquoted"},
      {"write", "last", "r", "after the unbroken line"},
      {"write", "fresh", "f", "1"},  // a new section at the end
      {"write", "Fresh", "g", "2"},
      {"write", "a", "x", "10"},  // already so: nothing written
      {"remove_key", "a", "x", ""},
      {"remove_section", "b", "", ""},
      {"write", "b", "y", "back"},
  };
  for (const Step& s : kSteps) {
    const std::string op = s.op;
    if (op == "write") ini.write(file, s.section, s.key, s.value);
    if (op == "remove_key") ini.remove_key(file, s.section, s.key);
    if (op == "remove_section") ini.remove_section(file, s.section);
    IniStore fresh{files};
    ASSERT_EQ(whole_view(ini, file), whole_view(fresh, file))
        << op << " " << s.section << "/" << s.key;
    ASSERT_EQ(ini.has_section_named(file, "empty"), fresh.has_section_named(file, "empty"));
    ASSERT_EQ(ini.section_count(file), fresh.section_count(file));
  }
  EXPECT_EQ(ini.read(file, "BIG", "k7"), "seven");
  EXPECT_EQ(ini.read(file, "a", "z"), "30");
  EXPECT_EQ(ini.keys(file, "a"), (std::vector<Gbk>{"z"}));
  EXPECT_EQ(ini.sections(file), (std::vector<Gbk>{"A", "empty", "big", "last", "fresh", "b"}));
  // Only the removals rebuilt the tables; no write read the file back.
  EXPECT_EQ(ini.parse_count(), parses);
}

TEST_F(IniFile, InsideAnEventEachFileIsCheckedOnce) {
  put("[s]\r\nk=1\r\nj=2\r\n");
  age();
  {
    IniStore::EventScope event(&ini);
    const size_t checks = ini.check_count();
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(ini.read(file, "s", "k"), "1");
      ASSERT_EQ(ini.read(file, "s", "j"), "2");
      ASSERT_EQ(ini.read(dir.data() / "missing.ini", "s", "k", "d"), "d");
    }
    EXPECT_EQ(ini.check_count(), checks + 2);
    // A hand edit within the event shows from the next one, or from a write, which
    // starts from the file as it is and so keeps the edit.
    put("[s]\r\nk=5\r\nj=2\r\n");
    EXPECT_EQ(ini.read(file, "s", "k"), "1");
    ini.write(file, "s", "j", "3");
    EXPECT_EQ(content(), "[s]\r\nk=5\r\nj=3\r\n");
    EXPECT_EQ(ini.read(file, "s", "k"), "5");
    EXPECT_EQ(ini.read(file, "s", "j"), "3");
    put("[s]\r\nk=6\r\n");
    EXPECT_EQ(ini.read(file, "s", "k"), "5");
  }
  IniStore::EventScope event(&ini);
  EXPECT_EQ(ini.read(file, "s", "k"), "6");
  {
    IniStore::EventScope nested(&ini);  // an event inside a pumped loop looks again
    put("[s]\r\nk=7\r\n");
    EXPECT_EQ(ini.read(file, "s", "k"), "7");
  }
}

TEST_F(IniFile, QuietFilesAreNotCheckedAgainUntilTheirFolderReportsAChange) {
  put("[s]\r\nk=1\r\n");
  age();
  const fs::path missing = dir.data() / "missing.ini";
  auto event = [&](const Gbk& expected) {
    IniStore::EventScope scope(&ini);
    EXPECT_EQ(ini.read(file, "s", "k"), expected);
    EXPECT_EQ(ini.read(missing, "s", "k", "none"), "none");
  };
  event("1");
  const size_t checks = ini.check_count();
  for (int i = 0; i < 5; ++i) event("1");
  EXPECT_EQ(ini.check_count(), checks);  // nothing changed: no look at either file
  std::ofstream(dir.data() / "unrelated.ini") << "x";
  event("1");
  EXPECT_EQ(ini.check_count(), checks);
  put("[s]\r\nk=2\r\n");
  age();
  event("2");
  EXPECT_EQ(ini.check_count(), checks + 1);

  // Through a symbolic link the target's folder is not watched: a look every event.
  fs::create_directory(dir.data() / "elsewhere");
  const fs::path target = dir.data() / "elsewhere" / "target.ini";
  std::ofstream(target, std::ios::binary) << "[s]\r\nk=3\r\n";
  fs::remove(file);
  fs::create_symlink(target, file);
  event("3");
  std::ofstream(target, std::ios::binary | std::ios::trunc) << "[s]\r\nk=4\r\n";
  event("4");

  // The folder moved away and another put in its place: the new one is read.
  const fs::path folder = dir.data() / "moving";
  const fs::path inside = folder / "m.ini";
  fs::create_directory(folder);
  std::ofstream(inside, std::ios::binary) << "[s]\r\nk=5\r\n";
  auto read_inside = [&] {
    IniStore::EventScope scope(&ini);
    return ini.read(inside, "s", "k");
  };
  EXPECT_EQ(read_inside(), "5");
  EXPECT_EQ(read_inside(), "5");
  fs::rename(folder, dir.data() / "moved");
  fs::create_directory(folder);
  std::ofstream(inside, std::ios::binary) << "[s]\r\nk=6\r\n";
  EXPECT_EQ(read_inside(), "6");
  std::ofstream(inside, std::ios::binary | std::ios::trunc) << "[s]\r\nk=7\r\n";
  EXPECT_EQ(read_inside(), "7");
}

TEST_F(IniFile, BetweenEventsEveryChangeOfTheFileIsSeen) {
  // Each step changes the file between two events; the next event reads `value`.
  struct Step {
    const char* what;
    std::function<void()> change;
    Gbk value;
  };
  fs::path other = dir.data() / "other.ini";
  const Step kSteps[] = {
      {"first", [&] { put("[s]\r\nk=1\r\n"); }, "1"},
      {"replaced by another file",
       [&] {
         std::ofstream(other, std::ios::binary) << "[s]\r\nk=2\r\n";
         fs::rename(other, file);
       },
       "2"},
      {"edited twice within one second, same size",
       [&] {
         put("[s]\r\nk=3\r\n");
         put("[s]\r\nk=4\r\n");
       },
       "4"},
      {"same again, time stamp set back",
       [&] {
         put("[s]\r\nk=5\r\n");
         age();
       },
       "5"},
      {"disappears", [&] { fs::remove(file); }, "gone"},
      {"comes back", [&] { put("[s]\r\nk=6\r\n"); }, "6"},
      {"becomes a folder",
       [&] {
         fs::remove(file);
         fs::create_directory(file);
       },
       "gone"},
  };
  for (const Step& step : kSteps) {
    step.change();
    IniStore::EventScope event(&ini);
    EXPECT_EQ(ini.read(file, "s", "k", "gone"), step.value) << step.what;
    EXPECT_EQ(ini.read(file, "s", "k", "gone"), step.value) << step.what;
  }
}

TEST_F(IniFile, ARecentParseIsConfirmedByTheBytesNotParsedAgain) {
  put("[s]\r\nk=1\r\n");  // changed just now: the parse may miss a change in the same tick
  {
    IniStore::EventScope event(&ini);
    EXPECT_EQ(ini.read(file, "s", "k"), "1");
  }
  const size_t parses = ini.parse_count();
  {
    IniStore::EventScope event(&ini);
    EXPECT_EQ(ini.read(file, "s", "k"), "1");
  }
  EXPECT_EQ(ini.parse_count(), parses);
  ini.write(file, "s", "k", "2");
  {
    IniStore::EventScope event(&ini);
    EXPECT_EQ(ini.read(file, "s", "k"), "2");
  }
  EXPECT_EQ(ini.parse_count(), parses);
}

// A batch of changes in one replacement leaves the bytes the calls one by one leave,
// and keeps the parse as a fresh parse would see it.
struct ApplyCase {
  const char* what;
  std::vector<IniChange> changes;
};

const std::string kApplyStart =
    "; grants\r\n[1]\r\n开关=开\r\n授权到期=2030年1月1日\r\n\r\n[2]\r\n开关=开\r\n"
    "授权到期=2018年1月1日\r\n[3]\r\nA=1\r\n[2]\r\nextra=x\r\n[4]\r\nlast=1";

const std::vector<ApplyCase>& apply_cases() {
  using K = IniChange::Kind;
  static const std::vector<ApplyCase> kCases = {
      {"a key replaced and one added", {{K::kWrite, "1", "发送记录", "1"}, {K::kWrite, "3", "a", "2"}}},
      {"removed in every occurrence", {{K::kRemoveSection, "2", "", ""}}},
      {"removed, then written at the end",
       {{K::kRemoveSection, "2", "", ""}, {K::kWrite, "2", "开关", "关"}}},
      {"a new section", {{K::kWrite, "9", "开关", "开"}, {K::kWrite, "9", "x", "y\nz"}}},
      {"after a last line without its break", {{K::kWrite, "4", "more", "2"}}},
      {"the last section removed", {{K::kRemoveSection, "4", "", ""}, {K::kWrite, "5", "k", "v"}}},
      {"a mix", {{K::kWrite, "1", "发送记录", "1"}, {K::kRemoveSection, "3", "", ""},
                 {K::kRemoveSection, "2", "", ""}, {K::kWrite, "2", "开关", "关"},
                 {K::kWrite, "1", "发送记录", "2"}, {K::kRemoveSection, "missing", "", ""}}},
      {"written as it is", {{K::kWrite, "1", "开关", "开"}}},
      // A section added and removed again leaves the line break it gave the last line.
      {"added and removed", {{K::kWrite, "9", "k", "v"}, {K::kRemoveSection, "9", "", ""}}},
      // Sections added at the end come in the order of their writes.
      {"appended in the order written",
       {{K::kRemoveSection, "7", "", ""}, {K::kWrite, "8", "k", "v"}, {K::kWrite, "7", "k", "v"}}},
      // Written after its removal, a section is named as that write names it.
      {"removed, then written in another case",
       {{K::kRemoveSection, "X", "", ""}, {K::kWrite, "x", "k", "v"}, {K::kWrite, "X", "j", "w"}}},
      {"refused names", {{K::kWrite, "a]b", "k", "v"}, {K::kWrite, "1", "k=", "v"}}},
  };
  return kCases;
}

TEST_F(IniFile, ApplyLeavesWhatTheCallsOneByOneLeaveInOneWrite) {
  using K = IniChange::Kind;
  const std::string& kStart = kApplyStart;
  const fs::path one_by_one = dir.data() / "one.ini";
  for (const auto& c : apply_cases()) {
    SCOPED_TRACE(c.what);
    put(kStart);
    std::ofstream(one_by_one, std::ios::binary | std::ios::trunc) << kStart;
    for (const IniChange& change : c.changes) {
      if (change.kind == K::kWrite)
        ASSERT_TRUE(ini.write(one_by_one, change.section, change.key, change.value));
      else
        ASSERT_TRUE(ini.remove_section(one_by_one, change.section));
    }
    test::FakeFiles counted;
    IniStore batch{counted};
    const uint64_t before = batch.version(file);
    ASSERT_TRUE(batch.apply(file, c.changes));
    std::ifstream in(one_by_one, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(content(), expected.str());
    EXPECT_EQ(counted.count("replace"), content() == kStart ? 0 : 1);
    EXPECT_EQ(batch.version(file) != before, content() != kStart);
    for (const Gbk& section : ini.sections(one_by_one)) {
      EXPECT_EQ(batch.keys(file, section), ini.keys(one_by_one, section)) << section;
      for (const Gbk& key : ini.keys(one_by_one, section))
        EXPECT_EQ(batch.read(file, section, key), ini.read(one_by_one, section, key));
    }
    EXPECT_EQ(batch.sections(file), ini.sections(one_by_one));
  }
}

// Every section with its keys and values, as one text.
std::string everything(IniStore& ini, const fs::path& file) {
  std::string out;
  for (const Gbk& s : ini.sections(file)) {
    out += "[" + s + "]\n";
    for (const Gbk& k : ini.keys(file, s)) out += k + "=" + ini.read(file, s, k, "\x01") + "\n";
  }
  return out;
}

// Steps until the work is done; one piece of work a step.
IniStore::Step steps(const std::function<IniStore::Step()>& step, int& taken) {
  taken = 0;
  IniStore::Step result = IniStore::Step::kMore;
  while (result == IniStore::Step::kMore && taken < 100000) {
    result = step();
    ++taken;
  }
  return result;
}

const IniStore::Budget kOnePiece = [] { return true; };

// The same changes made in steps over a file of many pieces (the cases' text among
// thousands of other lines, a section of it repeated at the end) leave the bytes apply
// leaves, and a parse that reads as a fresh one.
TEST_F(IniFile, AStagedApplyLeavesWhatApplyLeaves) {
  std::string start = kApplyStart.substr(0, kApplyStart.size() - 6) + "\r\n";
  for (int i = 0; i < 3000; ++i)
    start += "[f" + std::to_string(i) + "]\r\nk=" + std::to_string(i) + "\n";
  start += "[2]\r\nlate=1\r\n[4]\r\nlast=1";
  const fs::path at_once = dir.data() / "once.ini";
  for (const auto& c : apply_cases()) {
    SCOPED_TRACE(c.what);
    put(start);
    age();
    std::ofstream(at_once, std::ios::binary | std::ios::trunc) << start;
    ASSERT_TRUE(ini.apply(at_once, c.changes));
    test::FakeFiles counted;
    IniStore staged{counted};
    int taken = 0;
    ASSERT_EQ(steps([&] { return staged.load_in_steps(file, kOnePiece); }, taken),
              IniStore::Step::kDone);
    const uint64_t before = staged.version(file);
    staged.stage_apply(file, c.changes);
    FileStatus status;
    ASSERT_EQ(steps([&] { return staged.advance_staged(kOnePiece, status); }, taken),
              IniStore::Step::kDone);
    EXPECT_TRUE(status);
    EXPECT_FALSE(staged.staged());
    std::ifstream in(at_once, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(content(), expected.str());
    const bool changed = content() != start;
    EXPECT_EQ(counted.count("replace"), changed ? 1 : 0);
    EXPECT_EQ(staged.version(file) != before, changed);
    if (changed) {
      EXPECT_GT(taken, 4);  // the content made in pieces
    }
    IniStore fresh{files};
    IniStore::EventScope one(&staged), other(&fresh);  // the file looked at once
    EXPECT_EQ(everything(staged, file), everything(fresh, file));
    EXPECT_EQ(staged.parse_count(), 1u);
  }
}

// A staged apply is dropped as soon as the file changes under it (nothing replaced, no
// temporary left), and made again it keeps the edit; a failed one leaves the file.
TEST_F(IniFile, AStagedApplyMeetingAHandEditIsDroppedAndMadeAgain) {
  std::string start;
  for (int i = 0; i < 5000; ++i) start += "[g" + std::to_string(i) + "]\r\nk=v\r\n";
  put(start);
  age();
  test::FakeFiles counted;
  IniStore store{counted};
  int taken = 0;
  ASSERT_EQ(steps([&] { return store.load_in_steps(file, kOnePiece); }, taken),
            IniStore::Step::kDone);
  const std::vector<IniChange> changes = {{IniChange::Kind::kRemoveSection, "g1", "", ""},
                                          {IniChange::Kind::kWrite, "g4999", "k", "w"}};
  store.stage_apply(file, changes);
  FileStatus status;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(store.advance_staged(kOnePiece, status), IniStore::Step::kMore);
  std::ofstream(file, std::ios::binary | std::ios::app) << "[hand]\r\nedited=1\r\n";
  EXPECT_EQ(store.advance_staged(kOnePiece, status), IniStore::Step::kChanged);
  EXPECT_FALSE(store.staged());
  EXPECT_EQ(content(), start + "[hand]\r\nedited=1\r\n");
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir.data()))
      n += e.path().filename().string()[0] == '.';
    return n;
  };
  EXPECT_EQ(temporaries(), 0);

  store.stage_apply(file, changes);
  ASSERT_EQ(steps([&] { return store.advance_staged(kOnePiece, status); }, taken),
            IniStore::Step::kDone);
  EXPECT_TRUE(status);
  EXPECT_EQ(store.read(file, "hand", "edited"), "1");
  EXPECT_EQ(store.read(file, "g1", "k"), "");
  EXPECT_EQ(store.read(file, "g4999", "k"), "w");
  const std::string saved = content();
  EXPECT_NE(saved.find("[hand]\r\nedited=1\r\n"), std::string::npos);

  counted.fail(file, test::FakeFiles::Step::kFsync);
  store.stage_apply(file, {{IniChange::Kind::kRemoveSection, "g2", "", ""}});
  EXPECT_EQ(steps([&] { return store.advance_staged(kOnePiece, status); }, taken),
            IniStore::Step::kDone);
  EXPECT_FALSE(status);
  EXPECT_EQ(content(), saved);
  EXPECT_EQ(store.read(file, "g2", "k"), "v");
  EXPECT_EQ(temporaries(), 0);
}

// A hand edit made between a write's read and its rename is not lost: the file is
// looked at again just before the rename and the write made over the new content.
TEST_F(IniFile, AHandEditDuringAWriteIsKept) {
  put("[a]\r\nx=1\r\n");
  test::FakeFiles racing;
  IniStore store{racing};
  int edits = 0;
  racing.before_rename = [&](const fs::path& target) {
    if (target != file || edits >= 2) return;
    ++edits;  // twice: the second try meets another edit and a third one goes through
    std::ofstream(file, std::ios::binary | std::ios::app)
        << "[hand" << edits << "]\r\nedited=" << edits << "\r\n";
  };
  ASSERT_TRUE(store.write(file, "a", "y", "2"));
  EXPECT_EQ(edits, 2);
  EXPECT_EQ(content(), "[a]\r\nx=1\r\ny=2\r\n[hand1]\r\nedited=1\r\n[hand2]\r\nedited=2\r\n");
  EXPECT_EQ(racing.count("replace"), 3);
  EXPECT_EQ(store.read(file, "hand2", "edited"), "2");

  // The batch and the removals are made again the same way.
  racing.before_rename = [&](const fs::path& target) {
    if (target != file || edits >= 3) return;
    ++edits;
    std::ofstream(file, std::ios::binary | std::ios::app) << "[late]\r\nk=v\r\n";
  };
  ASSERT_TRUE(store.remove_section(file, "hand1"));
  EXPECT_EQ(content(), "[a]\r\nx=1\r\ny=2\r\n[hand2]\r\nedited=2\r\n[late]\r\nk=v\r\n");

  // An edit at every try: the write gives up and says so, the edits all stay.
  racing.before_rename = [&](const fs::path& target) {
    if (target == file) std::ofstream(file, std::ios::binary | std::ios::app) << ";\r\n";
  };
  const FileStatus given_up = store.write(file, "a", "z", "3");
  EXPECT_FALSE(given_up);
  EXPECT_EQ(store.read(file, "a", "z"), "");
  EXPECT_EQ(content().substr(content().size() - 6), ";\r\n;\r\n");
}

// Another program edits the file by hand over and over (reads it, adds a section, writes
// the result beside and renames it over, as editors save) while the store writes it as
// fast as it can: every one of its edits is in the file at the end.
TEST_F(IniFile, EditsOfAnotherProgramWhileTheStoreWritesAreNeverLost) {
  put("[store]\r\nn=0\r\n");
  constexpr int kEdits = 300;
  const char* kEditor =
      "f=$1; i=1; while [ $i -le $2 ]; do "
      "{ cat \"$f\"; printf '[hand%d]\\r\\nk=%d\\r\\n' $i $i; } > \"$f.edit\" && "
      "mv \"$f.edit\" \"$f\" || exit 1; i=$((i+1)); done; echo done";
  test::ChildProcess editor(
      {"/bin/sh", "-c", kEditor, "sh", file.string(), std::to_string(kEdits)});
  int written = 0;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int n = 1; !editor.wait_lines(1, std::chrono::milliseconds(0)) &&
                  std::chrono::steady_clock::now() < bound;
       ++n)
    written += ini.write(file, "store", "n", std::to_string(n)).ok();
  ASSERT_TRUE(editor.wait_lines(1, std::chrono::seconds(10)));
  ASSERT_TRUE(editor.wait_exit(std::chrono::seconds(10)));
  EXPECT_GT(written, kEdits);  // the store wrote all the while
  int kept = 0;
  for (int i = 1; i <= kEdits; ++i)
    kept += ini.read(file, "hand" + std::to_string(i), "k") == std::to_string(i);
  EXPECT_EQ(kept, kEdits);
}

// A file that cannot be read (a disk fault, a read cut short, a file the read does not
// find although it is there) reads as the defaults and is never written over.
TEST_F(IniFile, AnUnreadableFileAnswersDefaultsAndIsNeverWrittenOver) {
  const std::string kContent = "[a]\r\nx=1\r\n";
  struct Case {
    const char* what;
    std::function<void(test::FakeFiles&)> fault;
  };
  const Case kCases[] = {
      {"EIO", [&](test::FakeFiles& f) { f.fail_read(file, EIO); }},
      {"cut short", [&](test::FakeFiles& f) { f.cut_read(file, 5); }},
      {"not found", [&](test::FakeFiles& f) { f.fail_read(file, ENOENT); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    put(kContent);
    test::FakeFiles faulty;
    c.fault(faulty);
    IniStore store{faulty};
    EXPECT_EQ(store.read(file, "a", "x", "default"), "default");
    EXPECT_TRUE(store.sections(file).empty());
    EXPECT_FALSE(store.write(file, "a", "y", "2"));
    // Nothing to remove from a file that seems missing; from one that cannot be read, a refusal.
    EXPECT_EQ(store.remove_section(file, "a").ok(), std::string(c.what) == "not found");
    const IniChange change{IniChange::Kind::kWrite, "b", "k", "v"};
    EXPECT_FALSE(store.apply(file, std::span(&change, 1)));
    EXPECT_EQ(content(), kContent);
    faulty.heal();
    EXPECT_EQ(store.read(file, "a", "x", "default"), "1");  // readable again: read again
  }
}

TEST_F(IniFile, SectionsByExactNameFirstDuplicateWins) {
  put("[Menu]\r\n返回=first\r\n[菜单]\r\n返回=中文\r\n[menu]\r\n返回=second\r\nextra=from the "
      "duplicate\r\n"
      "[]\r\nk=v\r\n[  spaced  ]\r\n返回=s\r\n");
  struct Case {
    Gbk name;
    bool found;
  };
  const Case kCases[] = {{"Menu", true},   {"menu", false},       {"MENU", false}, {"菜单", true},
                         {"spaced", true}, {"  spaced  ", false}, {"", false},     {"none", false}};
  for (const Case& c : kCases) {
    EXPECT_EQ(ini.has_section_named(file, c.name), c.found) << c.name;
    // The lookup and the read in one: what the two calls give, or nothing.
    for (const Gbk key : {"返回", "extra", "missing"}) {
      const std::optional<Gbk> expected =
          c.found ? std::optional<Gbk>(ini.read(file, c.name, key)) : std::nullopt;
      EXPECT_EQ(ini.read_if_section_named(file, c.name, key), expected) << c.name << " " << key;
    }
  }
  EXPECT_EQ(ini.read_if_section_named(file, "Menu", "extra"), "from the duplicate");
  EXPECT_EQ(ini.read(file, "Menu", "返回"), "first");
  EXPECT_EQ(ini.read(file, "Menu", "extra"), "from the duplicate");
  EXPECT_EQ(ini.section_count(file), 3u);  // "[]" is no name
  EXPECT_EQ(ini.section_name(file, 0), "Menu");
  EXPECT_EQ(ini.section_name(file, 2), "spaced");
  EXPECT_EQ(ini.section_name(file, 3), "");
}

TEST_F(IniFile, AFileTooBigToKeepIsNeitherReadNorReplaced) {
  put("[s]\r\nk=1\r\n");
  ASSERT_EQ(::truncate(file.c_str(), 0x100000000LL + 10), 0);  // sparse, past 4 GiB
  EXPECT_EQ(ini.read(file, "s", "k", "d"), "d");
  ini.write(file, "s", "k", "2");
  EXPECT_EQ(fs::file_size(file), 0x100000000ULL + 10);
  ini.remove_section(file, "s");
  EXPECT_EQ(fs::file_size(file), 0x100000000ULL + 10);
}

}  // namespace
}  // namespace hs
