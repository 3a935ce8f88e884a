#include "update/update_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes.h"
#include "base/codepage.h"
#include "frame/config.h"
#include "test_servers.h"

namespace hs {
namespace {

namespace fs = std::filesystem;
using test::Call;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(UrlDecode, EscapesAndPlainBytes) {
  struct Case { std::string in, out; };
  const Case kCases[] = {
      {"Ver%31.0.6", "Ver1.0.6"},
      {"%e5%bd%93%E5%89%8D", "\xE5\xBD\x93\xE5\x89\x8D"},
      {"a+b", "a+b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

TEST(PageEntry, ValueUpToTheNextEnd) {
  const Gbk page = "内部下载地址=http://i/zipEND内部校验=ffEND当前版本号=Ver1.0.6END下载地址=http://p/zipEND校验=aaEND";
  struct Case { Gbk key, value; };
  const Case kCases[] = {
      {"当前版本号=", "Ver1.0.6"},
      {"下载地址=", "http://p/zip"},  // not the internal address before it
      {"校验=", "aa"},
      {"内部下载地址=", "http://i/zip"},
      {"内部校验=", "ff"},
      {"内部版本号=", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(page_entry(page, c.key), c.value) << c.key;
  EXPECT_EQ(page_entry("当前版本号=Ver1.0.6", "当前版本号="), "");  // no END
}

TEST(IsUpdate, AnyOtherNonEmptyVersion) {
  EXPECT_FALSE(is_update(""));
  EXPECT_FALSE(is_update("Ver1.0.5"));
  EXPECT_TRUE(is_update("Ver1.0.4"));
  EXPECT_TRUE(is_update("Ver1.0.6"));
  EXPECT_TRUE(is_update("ver1.0.5"));
}

class UpdateCheck : public ::testing::Test {
 protected:
  static constexpr const char* kArchiveBytes = "PK archive bytes";
  static constexpr const char* kInternalBytes = "PK internal archive";
  static constexpr const char* kUpdaterBytes = "#!/bin/sh\nexit 0\n";

  UpdateCheck() {
    web.server.Get("/update.html", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    web.server.Get("/public.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kArchiveBytes, "application/zip");
    });
    web.server.Get("/internal.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kInternalBytes, "application/zip");
    });
    web.server.Get("/download/UpLoad.exe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kUpdaterBytes, "application/octet-stream");
    });
    t.set(kConfigIni, "服务", "更新页", web.base() + "/update.html");
    t.set(kConfigIni, "服务", "更新程序", web.base() + "/download/UpLoad.exe");
    write_digest_file("/p.bin", kArchiveBytes);
    public_digest = file_sha256(t.dir.path() / "p.bin");
    write_digest_file("/i.bin", kInternalBytes);
    internal_digest = file_sha256(t.dir.path() / "i.bin");
    write_digest_file("/u.bin", kUpdaterBytes);
    updater_digest = file_sha256(t.dir.path() / "u.bin");
  }

  void write_digest_file(const std::string& name, const std::string& bytes) {
    std::ofstream(t.dir.path().string() + name, std::ios::binary) << bytes;
  }
  void updater_present() { std::ofstream(t.dir.path() / "UpLoad.exe") << "old updater"; }

  // The page as the site serves it: UTF-8, here with the keys percent-escaped.
  void serve(const Gbk& text) {
    std::string utf8 = gbk_to_utf8(text), escaped;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : utf8) {
      if (c >= 0x80) {
        escaped += '%';
        escaped += kHex[c >> 4];
        escaped += kHex[c & 15];
      } else {
        escaped += static_cast<char>(c);
      }
    }
    page = escaped;
  }
  Gbk entries(const Gbk& version, const Gbk& digest, const Gbk& internal = "", const Gbk& internal_digest_text = "") {
    return "<html>当前版本号=" + version + "END下载地址=" + web.base() + "/public.zip" + "END校验=" + digest +
           "END内部版本号=" + internal + "END内部下载地址=" + web.base() + "/internal.zip" + "END内部校验=" +
           internal_digest_text + "END</html>";
  }

  static Call row(const Gbk& content) { return {"log", {"14:7:9", "提示", "DerureVozud", content}}; }
  std::vector<Call> handed_over() const {
    return {{"start", {(t.dir.path() / "UpLoad.exe").string(), "nowait"}}, {"exit_host", {"0"}}};
  }
  fs::path archive() const { return t.dir.data() / "Tmpup" / "Upload.zip"; }
  std::vector<std::string> downloads() const {
    std::vector<std::string> out;
    for (const auto& target : web.targets())
      if (target != "/update.html") out.push_back(target);
    return out;
  }

  test::TestContext t;
  test::LocalHttpServer web;
  std::string page;
  std::string public_digest, internal_digest, updater_digest;
};

TEST_F(UpdateCheck, CurrentVersionDownloadsNothing) {
  updater_present();
  serve(entries("Ver1.0.5", public_digest));
  run_update_check(t.ctx);
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("当前为最新版本！感谢您的支持！")}));
  EXPECT_TRUE(downloads().empty());
  EXPECT_TRUE(t.process.calls.empty());
  EXPECT_TRUE(fs::is_directory(t.dir.data() / "Tmpup"));
}

TEST_F(UpdateCheck, OlderPublicVersionIsHandedOverAfterTheWait) {
  updater_present();
  serve(entries("Ver1.0.4", public_digest));
  run_update_check(t.ctx);
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("正在更新：Ver1.0.4"), row("下载更新文件成功！正在更新。版本号：Ver1.0.4")}));
  EXPECT_EQ(read_file(archive()), kArchiveBytes);
  EXPECT_EQ(t.pump.waits, std::vector<int>{1000});
  EXPECT_EQ(t.process.calls, handed_over());
}

TEST_F(UpdateCheck, PublicUpdateWinsOverInternal) {
  updater_present();
  // The digest in upper case is the same digest.
  Gbk upper = public_digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve(entries("Ver1.0.6", upper, "Ver2.0.0", internal_digest));
  run_update_check(t.ctx);
  EXPECT_EQ(downloads(), std::vector<std::string>{"/public.zip"});
  EXPECT_EQ(t.process.calls, handed_over());
}

TEST_F(UpdateCheck, InternalUpdateAfterTheLatestRow) {
  updater_present();
  serve(entries("Ver1.0.5", public_digest, "Ver2.0.0", internal_digest));
  run_update_check(t.ctx);
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("当前为最新版本！感谢您的支持！"),
                                             row("尊敬的radev实验开服者正在内部版本更新：Ver2.0.0"),
                                             row("下载更新文件成功！正在更新。内部版本号：Ver2.0.0")}));
  EXPECT_EQ(read_file(archive()), kInternalBytes);
  EXPECT_EQ(t.pump.waits, std::vector<int>{1000});
  EXPECT_EQ(t.process.calls, handed_over());
}

TEST_F(UpdateCheck, ArchiveWithoutOrWithWrongDigestIsNotHandedOver) {
  struct Case { Gbk digest; Gbk row; };
  const Case kCases[] = {
      {"", "更新文件缺少校验值，已放弃更新：Ver1.0.6"},
      {Gbk(64, '0'), "更新文件校验不符，已删除并放弃更新：Ver1.0.6"},
      {"abc", "更新文件校验不符，已删除并放弃更新：Ver1.0.6"},
  };
  updater_present();
  for (const auto& c : kCases) {
    t.view.calls.clear();
    serve(entries("Ver1.0.6", c.digest));
    run_update_check(t.ctx);
    EXPECT_EQ(t.view.calls, (std::vector<Call>{row("正在更新：Ver1.0.6"), row(c.row)})) << c.digest;
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_TRUE(t.process.calls.empty());
  }
}

TEST_F(UpdateCheck, FailedPublicDownloadGoesOnToTheInternalChannel) {
  updater_present();
  serve("当前版本号=Ver1.0.6END下载地址=" + web.base() + "/gone.zipEND内部版本号=Ver2END内部下载地址=" + web.base() +
        "/internal.zipEND内部校验=" + internal_digest + "END");
  run_update_check(t.ctx);
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("正在更新：Ver1.0.6"), row("尊敬的radev实验开服者正在内部版本更新：Ver2"),
                                             row("下载更新文件成功！正在更新。内部版本号：Ver2")}));
  EXPECT_EQ(t.process.calls, handed_over());
}

TEST_F(UpdateCheck, MissingUpdaterIsFetchedCheckedAndStartedWithoutTheWait) {
  t.set(kConfigIni, "服务", "更新程序校验", updater_digest);
  serve(entries("Ver1.0.6", public_digest, "Ver2", internal_digest));
  run_update_check(t.ctx);
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("文件丢失？正在下载--->UpLoad.exe"), row("组件[UpLoad.exe]下载完成"),
                                             row("正在更新：Ver1.0.6"),
                                             row("下载更新文件成功！正在更新。版本号：Ver1.0.6")}));
  const fs::path updater = t.dir.path() / "UpLoad.exe";
  EXPECT_EQ(read_file(updater), kUpdaterBytes);
  struct stat st {};
  ASSERT_EQ(::stat(updater.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  EXPECT_TRUE(t.pump.waits.empty());
  EXPECT_EQ(t.process.calls, handed_over());
  EXPECT_EQ(downloads(), (std::vector<std::string>{"/download/UpLoad.exe", "/public.zip"}));
}

TEST_F(UpdateCheck, FetchedUpdaterWithoutTheRightDigestIsNotKept) {
  struct Case { Gbk setting, row; };
  const Case kCases[] = {
      {"", "组件[UpLoad.exe]缺少校验值(服务/更新程序校验)，未使用"},
      {Gbk(64, 'a'), "组件[UpLoad.exe]校验不符，已删除"},
  };
  for (const auto& c : kCases) {
    t.view.calls.clear();
    t.set(kConfigIni, "服务", "更新程序校验", c.setting);
    serve(entries("Ver1.0.6", public_digest));
    run_update_check(t.ctx);
    EXPECT_EQ(t.view.calls, (std::vector<Call>{row("文件丢失？正在下载--->UpLoad.exe"), row(c.row)}));
    EXPECT_FALSE(fs::exists(t.dir.path() / "UpLoad.exe"));
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir.path()), fs::directory_iterator()), 4);  // 幻枢 and the .bin files
    EXPECT_TRUE(t.process.calls.empty());
  }
}

TEST_F(UpdateCheck, FailedUpdaterDownloadNamesTheAddress) {
  t.set(kConfigIni, "服务", "更新程序", web.base() + "/nothing/UpLoad.exe");
  serve(entries("Ver1.0.6", public_digest));
  run_update_check(t.ctx);
  EXPECT_EQ(t.view.calls,
            (std::vector<Call>{row("文件丢失？正在下载--->UpLoad.exe"),
                               row("组件[UpLoad.exe]下载失败，请自行下载并放置根目录；DownLoad：" + web.base() + "/nothing/UpLoad.exe")}));
  EXPECT_TRUE(t.process.calls.empty());
}

TEST_F(UpdateCheck, UnreachablePageReadsAsLatest) {
  updater_present();
  t.set(kConfigIni, "服务", "更新页", "http://127.0.0.1:1/update.html");
  run_update_check(t.ctx);
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("当前为最新版本！感谢您的支持！")}));
}

TEST_F(UpdateCheck, EscapedAndPlainEntriesReadAlike) {
  updater_present();
  // Version written with escapes for ASCII too, and a "+" that stays.
  page = gbk_to_utf8("当前版本号=") + "%56er1.0.6+bEND" + gbk_to_utf8("下载地址=") + web.base() + "/public.zipEND" +
         gbk_to_utf8("校验=") + public_digest + "END";
  run_update_check(t.ctx);
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("正在更新：Ver1.0.6+b"), row("下载更新文件成功！正在更新。版本号：Ver1.0.6+b")}));
}

}  // namespace
}  // namespace hs
