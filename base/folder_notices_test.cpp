#include "base/folder_notices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "fakes.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

struct Notices : ::testing::Test {
  test::TempRunDir dir;
  fs::path file = dir.data() / "n.ini";
  FolderNotices notices;
  std::set<std::string> changed;
  int lost = 0;

  void drain() {
    notices.drain([&](const std::string& key) { changed.insert(key); }, [&] { ++lost; });
  }
  // Another process writes the file, and has ended when this returns.
  void edit_elsewhere(const std::string& text) {
    const std::string command = "printf '" + text + "' > '" + file.native() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

// A quiet queue costs no read; each change, by another process or this one, is
// reported at the first drain after it.
TEST_F(Notices, AQuietQueueIsNotReadAndEveryChangeIsSeenAtTheNextDrain) {
  std::ofstream(file) << "x";
  ASSERT_TRUE(notices.watch(file, "key"));
  drain();
  const size_t reads = notices.read_count();
  for (int i = 0; i < 100; ++i) drain();
  EXPECT_EQ(notices.read_count(), reads);
  EXPECT_TRUE(changed.empty());

  for (const char* text : {"[s]\\r\\nk=1\\r\\n", "[s]\\r\\nk=2\\r\\n"}) {
    edit_elsewhere(text);
    drain();
    EXPECT_EQ(changed, std::set<std::string>{"key"}) << text;
    changed.clear();
    const size_t after = notices.read_count();
    drain();
    EXPECT_EQ(notices.read_count(), after);
  }
  std::ofstream(file, std::ios::trunc) << "y";
  drain();
  EXPECT_EQ(changed, std::set<std::string>{"key"});
  EXPECT_EQ(lost, 0);
}

// The queue signals the thread that drains it: a drain on another thread reads at once
// and takes the signals over, so its next quiet drain is free and its next change seen.
TEST_F(Notices, ADrainOnAnotherThreadReadsAndTakesTheSignalsOver) {
  ASSERT_TRUE(notices.watch(file, "key"));
  drain();
  edit_elsewhere("1");
  std::thread([&] {
    drain();
    EXPECT_EQ(changed, std::set<std::string>{"key"});
    changed.clear();
    const size_t reads = notices.read_count();
    drain();
    EXPECT_EQ(notices.read_count(), reads);
    edit_elsewhere("2");
    drain();
    EXPECT_EQ(changed, std::set<std::string>{"key"});
  }).join();
  changed.clear();
  edit_elsewhere("3");
  drain();  // back on this thread
  EXPECT_EQ(changed, std::set<std::string>{"key"});
}

}  // namespace
}  // namespace hs
