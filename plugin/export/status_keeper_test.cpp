#include "export/status_keeper.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>

#include "base/codepage.h"
#include "fake_files.h"
#include "fakes.h"

namespace hs {
namespace {

struct StatusKeeperTest : ::testing::Test {
  int argc = 1;
  char name[8] = "status";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  test::TempRunDir dir;
  test::FakeFiles files;
  bool connected = false;
  std::filesystem::path file = dir.path() / "Runtime" / "status-plugin";

  std::string on_disk() {
    std::string s;
    EXPECT_TRUE(files.read(file, s).ok());
    return s;
  }
};

TEST_F(StatusKeeperTest, LatestTwentyRowsAndTheLinkWrittenOnlyAfterAChange) {
  StatusKeeper keeper(files, file, connected);
  EXPECT_EQ(on_disk(), "link=down\n");  // written at once
  const int written = files.count("replace");

  for (int i = 1; i <= 25; ++i)
    keeper.add_row("12:0:" + std::to_string(i), "提示", "本机",
                   "行\t" + std::to_string(i) + "\r\n");
  EXPECT_EQ(files.count("replace"), written);  // rows wait for the next flush
  keeper.flush();
  std::string expected = "link=down\n";
  for (int i = 6; i <= 25; ++i)
    expected += "row=12:0:" + std::to_string(i) + "\t" + gbk_to_utf8("提示") + "\t" +
                gbk_to_utf8("本机") + "\t" + gbk_to_utf8("行") + " " + std::to_string(i) + "  \n";
  EXPECT_EQ(on_disk(), expected);

  keeper.flush();  // nothing changed: nothing written
  EXPECT_EQ(files.count("replace"), written + 1);
  connected = true;  // the link came up without a row
  keeper.flush();
  EXPECT_EQ(on_disk().substr(0, 8), "link=up\n");
  EXPECT_EQ(files.count("replace"), written + 2);
}

TEST_F(StatusKeeperTest, AFailedWriteIsTriedAgainAtTheNextFlush) {
  files.fail_all(test::FakeFiles::Step::kRename);
  StatusKeeper keeper(files, file, connected);
  files.heal();
  keeper.flush();
  EXPECT_EQ(on_disk(), "link=down\n");
}

}  // namespace
}  // namespace hs
