#include "update/update_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/codepage.h"
#include "fakes.h"
#include "frame/config.h"
#include "test_servers.h"
#include "update/http_request.h"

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

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return hex(md, n);
}

// The text an update's signature covers, as the update check's header documents it.
std::string signed_text(const std::string& channel, const std::string& version,
                        const std::string& archive) {
  return "HuanShu update\nchannel=" + channel + "\nversion=" + version +
         "\nsha256=" + sha256_hex(archive) + "\n";
}

// An Ed25519 key made for the test: its public key and signatures, both as hexadecimal.
class SigningKey {
 public:
  SigningKey() : key_(nullptr, EVP_PKEY_free) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &made) == 1)
      key_.reset(made);
  }
  std::string public_hex() const {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &n);
    return hex(raw, n);
  }
  std::string sign(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(md.get(), sig, &n, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    return hex(sig, n);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

TEST(UrlDecode, EscapesAndPlainBytes) {
  struct Case {
    std::string in, out;
  };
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
  const Gbk page =
      "内部下载地址=http://i/"
      "zipEND内部校验=ffEND内部签名=11END当前版本号=Ver1.0.6END下载地址=http://p/zipEND校验=aaEND"
      "签名=22END";
  struct Case {
    Gbk key, value;
  };
  const Case kCases[] = {
      {"当前版本号=", "Ver1.0.6"},
      {"下载地址=", "http://p/zip"},  // not the internal address before it
      {"校验=", "aa"},
      {"内部下载地址=", "http://i/zip"},
      {"内部校验=", "ff"},
      {"签名=", "22"},  // not the internal signature before it
      {"内部签名=", "11"},
      {"内部版本号=", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(page_entry(page, c.key), c.value) << c.key;
  EXPECT_EQ(page_entry("当前版本号=Ver1.0.6", "当前版本号="), "");  // no END
}

TEST(IsUpdate, OnlyNewerVersionsByTheirNumbers) {
  struct Case {
    const char* version;
    bool update;
  };
  const Case kCases[] = {
      {"Ver1.0.6", true},    {"Ver1.0.10", true},  {"ver1.1", true},     {"VER2", true},
      {"Ver1.0.5.1", true},  {"Ver1.0.5", false},  {"ver1.0.5", false},  {"Ver1.0.5.0", false},
      {"Ver1.0.4", false},   {"Ver1.0", false},    {"Ver0.9.9", false},  {"", false},
      {"1.0.6", false},      {"Ver1.0.6+b", false}, {"Ver1..6", false},  {"Ver1.0.6.", false},
      {"Ver-2", false},      {"Ver 1.0.6", false}, {"Ver9999999999", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_update(c.version), c.update) << c.version;
  EXPECT_TRUE(version_is_newer("Ver1.10", "Ver1.9"));
  EXPECT_FALSE(version_is_newer("Ver1.9", "Ver1.10"));
  EXPECT_FALSE(version_is_newer("Ver2", "beta"));  // nothing is newer than a text of another form
}

class UpdateCheck : public ::testing::Test {
 protected:
  static constexpr const char* kArchiveBytes = "PK archive bytes";
  static constexpr const char* kInternalBytes = "PK internal archive";
  static constexpr const char* kUpdaterBytes = "#!/bin/sh\nexit 0\n";

  UpdateCheck() {
    t.ctx.http_request = &http;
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
    t.set(kConfigIni, "服务", "更新公钥", key.public_hex());
    public_signature = key.sign(signed_text("public", "Ver1.0.6", kArchiveBytes));
    internal_signature = key.sign(signed_text("internal", "Ver2.0.0", kInternalBytes));
    write_digest_file("/p.bin", kArchiveBytes);
    public_digest = file_sha256(t.files, t.dir.path() / "p.bin");
    write_digest_file("/i.bin", kInternalBytes);
    internal_digest = file_sha256(t.files, t.dir.path() / "i.bin");
    write_digest_file("/u.bin", kUpdaterBytes);
    updater_digest = file_sha256(t.files, t.dir.path() / "u.bin");
  }

  void write_digest_file(const std::string& name, const std::string& bytes) {
    std::ofstream(t.dir.path().string() + name, std::ios::binary) << bytes;
  }
  // Runs a check to its end: until none of its transfers is left.
  void check() {
    run_update_check(t.ctx);
    EXPECT_TRUE(test::run_loop_until([&] { return http.active() == 0; }));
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
  Gbk entries(const Gbk& version, const Gbk& digest, const Gbk& internal = "",
              const Gbk& internal_digest_text = "") {
    return signed_entries(version, digest, public_signature, internal, internal_digest_text,
                          internal_signature);
  }
  Gbk signed_entries(const Gbk& version, const Gbk& digest, const Gbk& signature,
                     const Gbk& internal = "", const Gbk& internal_digest_text = "",
                     const Gbk& internal_signature_text = "") {
    return "<html>当前版本号=" + version + "END下载地址=" + web.base() + "/public.zip" +
           "END校验=" + digest + "END签名=" + signature + "END内部版本号=" + internal +
           "END内部下载地址=" + web.base() + "/internal.zip" +
           "END内部校验=" + internal_digest_text + "END内部签名=" + internal_signature_text +
           "END</html>";
  }

  static Call row(const Gbk& content) {
    return {"log", {"14:7:9", "提示", "DerureVozud", content}};
  }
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

  QCoreApplication& app = test::test_application();  // before the transfers' timers
  test::TestContext t;
  test::LocalHttpServer web;
  CurlHttpRequest http;
  SigningKey key;
  std::string page;
  std::string public_digest, internal_digest, updater_digest;
  std::string public_signature, internal_signature;
};

TEST_F(UpdateCheck, CurrentVersionDownloadsNothing) {
  updater_present();
  serve(entries("Ver1.0.5", public_digest));
  check();
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("当前为最新版本！感谢您的支持！")}));
  EXPECT_TRUE(downloads().empty());
  EXPECT_TRUE(t.process.calls.empty());
  EXPECT_TRUE(fs::is_directory(t.dir.data() / "Tmpup"));
}

// Only a newer version is downloaded: an older one, or one of another form, on either
// channel is refused with a row and nothing is fetched.
TEST_F(UpdateCheck, VersionsNotNewerAreRefused) {
  struct Case {
    Gbk version, internal;
    std::vector<Call> rows;
  };
  const Gbk refused = "更新页的版本不比当前版本Ver1.0.5新，不安装：";
  const Case kCases[] = {
      {"Ver1.0.4", "", {row(refused + "Ver1.0.4")}},
      {"Ver0.9.9", "", {row(refused + "Ver0.9.9")}},
      {"Ver1.0.6-rc", "", {row(refused + "Ver1.0.6-rc")}},
      {"Ver1.0.5.0", "", {row("当前为最新版本！感谢您的支持！")}},
      {"Ver1.0.5", "Ver1.0.4", {row("当前为最新版本！感谢您的支持！"), row(refused + "Ver1.0.4")}},
      {"Ver1.0.5", "Ver1.0.5", {row("当前为最新版本！感谢您的支持！")}},
  };
  updater_present();
  for (const auto& c : kCases) {
    t.view.calls.clear();
    serve(entries(c.version, public_digest, c.internal, internal_digest));
    check();
    EXPECT_EQ(t.view.calls, c.rows) << c.version << " " << c.internal;
    EXPECT_TRUE(downloads().empty()) << c.version;
    EXPECT_TRUE(t.process.calls.empty());
  }
}

TEST_F(UpdateCheck, NewerPublicVersionIsHandedOverAfterTheWait) {
  updater_present();
  serve(entries("Ver1.0.6", public_digest));
  check();
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("正在更新：Ver1.0.6"),
                                             row("下载更新文件成功！正在更新。版本号：Ver1.0.6")}));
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
  check();
  EXPECT_EQ(downloads(), std::vector<std::string>{"/public.zip"});
  EXPECT_EQ(t.process.calls, handed_over());
}

TEST_F(UpdateCheck, InternalUpdateAfterTheLatestRow) {
  updater_present();
  serve(entries("Ver1.0.5", public_digest, "Ver2.0.0", internal_digest));
  check();
  EXPECT_EQ(t.view.calls,
            (std::vector<Call>{row("当前为最新版本！感谢您的支持！"),
                               row("尊敬的radev实验开服者正在内部版本更新：Ver2.0.0"),
                               row("下载更新文件成功！正在更新。内部版本号：Ver2.0.0")}));
  EXPECT_EQ(read_file(archive()), kInternalBytes);
  EXPECT_EQ(t.pump.waits, std::vector<int>{1000});
  EXPECT_EQ(t.process.calls, handed_over());
}

TEST_F(UpdateCheck, ArchiveWithoutOrWithWrongDigestIsNotHandedOver) {
  struct Case {
    Gbk digest;
    Gbk row;
  };
  const Case kCases[] = {
      {"", "更新文件缺少校验值，已放弃更新：Ver1.0.6"},
      {Gbk(64, '0'), "更新文件校验不符，已删除并放弃更新：Ver1.0.6"},
      {"abc", "更新文件校验不符，已删除并放弃更新：Ver1.0.6"},
  };
  updater_present();
  for (const auto& c : kCases) {
    t.view.calls.clear();
    serve(entries("Ver1.0.6", c.digest));
    check();
    EXPECT_EQ(t.view.calls, (std::vector<Call>{row("正在更新：Ver1.0.6"), row(c.row)})) << c.digest;
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_TRUE(t.process.calls.empty());
  }
}

TEST_F(UpdateCheck, FailedPublicDownloadGoesOnToTheInternalChannel) {
  updater_present();
  serve("当前版本号=Ver1.0.6END下载地址=" + web.base() +
        "/gone.zipEND内部版本号=Ver2.0.0END内部下载地址=" + web.base() + "/internal.zipEND内部校验=" +
        internal_digest + "END内部签名=" + internal_signature + "END");
  check();
  EXPECT_EQ(t.view.calls,
            (std::vector<Call>{row("正在更新：Ver1.0.6"),
                               row("下载失败：" + web.base() + "/gone.zip（HTTP 404）"),
                               row("尊敬的radev实验开服者正在内部版本更新：Ver2.0.0"),
                               row("下载更新文件成功！正在更新。内部版本号：Ver2.0.0")}));
  EXPECT_EQ(t.process.calls, handed_over());
}

TEST_F(UpdateCheck, MissingUpdaterIsFetchedCheckedAndStartedWithoutTheWait) {
  t.set(kConfigIni, "服务", "更新程序校验", updater_digest);
  serve(entries("Ver1.0.6", public_digest, "Ver2.0.0", internal_digest));
  check();
  EXPECT_EQ(t.view.calls,
            (std::vector<Call>{row("文件丢失？正在下载--->UpLoad.exe"),
                               row("组件[UpLoad.exe]下载完成"), row("正在更新：Ver1.0.6"),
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
  struct Case {
    Gbk setting, row;
  };
  const Case kCases[] = {
      {"", "组件[UpLoad.exe]缺少校验值(服务/更新程序校验)，未使用"},
      {Gbk(64, 'a'), "组件[UpLoad.exe]校验不符，已删除"},
  };
  for (const auto& c : kCases) {
    t.view.calls.clear();
    t.set(kConfigIni, "服务", "更新程序校验", c.setting);
    serve(entries("Ver1.0.6", public_digest));
    check();
    EXPECT_EQ(t.view.calls,
              (std::vector<Call>{row("文件丢失？正在下载--->UpLoad.exe"), row(c.row)}));
    EXPECT_FALSE(fs::exists(t.dir.path() / "UpLoad.exe"));
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir.path()), fs::directory_iterator()),
              4);  // 幻枢 and the .bin files
    EXPECT_TRUE(t.process.calls.empty());
  }
}

// A checked download that cannot be put in its place (a refused rename) is not used:
// the program is neither kept nor started, the archive not handed over.
TEST_F(UpdateCheck, DownloadsThatCannotBeMovedInAreDropped) {
  t.set(kConfigIni, "服务", "更新程序校验", updater_digest);
  t.files.fail(t.dir.path() / ".UpLoad.exe.download", test::FakeFiles::Step::kRename, EACCES);
  serve(entries("Ver1.0.6", public_digest));
  check();
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("文件丢失？正在下载--->UpLoad.exe"),
                                             row("组件[UpLoad.exe]下载失败，请自行下载并放置根目录；DownLoad：" +
                                                 service_setting(t.ctx, "更新程序"))}));
  EXPECT_FALSE(fs::exists(t.dir.path() / "UpLoad.exe"));
  EXPECT_FALSE(fs::exists(t.dir.path() / ".UpLoad.exe.download"));
  EXPECT_TRUE(t.process.calls.empty());

  t.files.heal();
  t.view.calls.clear();
  updater_present();
  t.files.fail(t.dir.data() / "Tmpup" / "Upload.zip.download", test::FakeFiles::Step::kRename,
               EACCES);
  check();
  EXPECT_EQ(t.view.calls, (std::vector<Call>{row("正在更新：Ver1.0.6"),
                                             row("更新文件无法放入更新目录，已放弃更新：Ver1.0.6")}));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_FALSE(fs::exists(t.dir.data() / "Tmpup" / "Upload.zip.download"));
  EXPECT_TRUE(t.process.calls.empty());
}

TEST_F(UpdateCheck, FailedUpdaterDownloadNamesTheAddress) {
  t.set(kConfigIni, "服务", "更新程序", web.base() + "/nothing/UpLoad.exe");
  serve(entries("Ver1.0.6", public_digest));
  check();
  EXPECT_EQ(t.view.calls,
            (std::vector<Call>{row("文件丢失？正在下载--->UpLoad.exe"),
                               row("组件[UpLoad.exe]下载失败，请自行下载并放置根目录；DownLoad：" +
                                   web.base() + "/nothing/UpLoad.exe")}));
  EXPECT_TRUE(t.process.calls.empty());
}

TEST_F(UpdateCheck, UnreachablePageReadsAsLatest) {
  updater_present();
  t.set(kConfigIni, "服务", "更新页", "http://127.0.0.1:1/update.html");
  check();
  EXPECT_EQ(
      t.view.calls,
      (std::vector<Call>{row("读取更新页失败：http://127.0.0.1:1/update.html，711 发送请求失败!"),
                         row("当前为最新版本！感谢您的支持！")}));
}

// A package's instance is updated by its package manager: an empty page checks nothing,
// where a missing one falls back to the installed page (and its failure rows).
TEST_F(UpdateCheck, PresentEmptyPageChecksNothing) {
  updater_present();
  t.set(kConfigIni, "服务", "更新页", "");
  check();
  EXPECT_TRUE(t.view.calls.empty());
  EXPECT_TRUE(t.process.calls.empty());
}

TEST_F(UpdateCheck, EscapedAndPlainEntriesReadAlike) {
  updater_present();
  // Version written with escapes for ASCII too.
  page = gbk_to_utf8("当前版本号=") + "%56er%31.0.6END" + gbk_to_utf8("下载地址=") + web.base() +
         "/public.zipEND" + gbk_to_utf8("校验=") + public_digest + "END" + gbk_to_utf8("签名=") +
         public_signature + "END";
  check();
  EXPECT_EQ(t.view.calls,
            (std::vector<Call>{row("正在更新：Ver1.0.6"),
                               row("下载更新文件成功！正在更新。版本号：Ver1.0.6")}));
}

TEST_F(UpdateCheck, UnsignedOrWronglySignedArchivesAreNotHandedOver) {
  const SigningKey other;
  Gbk flipped = public_signature;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    Gbk signature, setting_key, row;
  };
  const Case kCases[] = {
      {"no signature", "", key.public_hex(), "更新文件缺少签名，已放弃更新：Ver1.0.6"},
      {"another key's signature", other.sign(signed_text("public", "Ver1.0.6", kArchiveBytes)),
       key.public_hex(),
       "更新文件签名无效，已删除并放弃更新：Ver1.0.6"},
      {"signed by the key, set to another key", public_signature, other.public_hex(),
       "更新文件签名无效，已删除并放弃更新：Ver1.0.6"},
      {"a changed signature", flipped, key.public_hex(),
       "更新文件签名无效，已删除并放弃更新：Ver1.0.6"},
      {"the signature of another archive", key.sign(signed_text("public", "Ver1.0.6", kInternalBytes)),
       key.public_hex(), "更新文件签名无效，已删除并放弃更新：Ver1.0.6"},
      // A genuinely signed archive replayed as another version or on the other channel.
      {"signed as another version", key.sign(signed_text("public", "Ver1.0.4", kArchiveBytes)),
       key.public_hex(), "更新文件签名无效，已删除并放弃更新：Ver1.0.6"},
      {"signed for the internal channel",
       key.sign(signed_text("internal", "Ver1.0.6", kArchiveBytes)), key.public_hex(),
       "更新文件签名无效，已删除并放弃更新：Ver1.0.6"},
      {"the archive's bytes alone", key.sign(kArchiveBytes), key.public_hex(),
       "更新文件签名无效，已删除并放弃更新：Ver1.0.6"},
      {"a short signature", public_signature.substr(0, 126), key.public_hex(),
       "更新文件签名无效，已删除并放弃更新：Ver1.0.6"},
  };
  updater_present();
  for (const auto& c : kCases) {
    t.view.calls.clear();
    t.set(kConfigIni, "服务", "更新公钥", c.setting_key);
    serve(signed_entries("Ver1.0.6", public_digest, c.signature));
    check();
    EXPECT_EQ(t.view.calls, (std::vector<Call>{row("正在更新：Ver1.0.6"), row(c.row)})) << c.what;
    EXPECT_FALSE(fs::exists(archive())) << c.what;
    EXPECT_TRUE(t.process.calls.empty()) << c.what;
  }
}

TEST_F(UpdateCheck, WithoutAUsableKeyANewVersionIsOnlyReported) {
  struct Case {
    Gbk setting, row;
  };
  const Case kCases[] = {
      {"", "发现新版本，但未设置更新公钥(服务/更新公钥)，不安装：Ver1.0.6"},
      {"abcd", "更新公钥(服务/更新公钥)无效，不安装：Ver1.0.6"},
      {Gbk(64, 'g'), "更新公钥(服务/更新公钥)无效，不安装：Ver1.0.6"},
  };
  updater_present();
  for (const auto& c : kCases) {
    t.view.calls.clear();
    t.set(kConfigIni, "服务", "更新公钥", c.setting);
    serve(entries("Ver1.0.6", public_digest));
    check();
    EXPECT_EQ(t.view.calls, (std::vector<Call>{row(c.row)})) << c.setting;
    EXPECT_TRUE(downloads().empty()) << c.setting;
    EXPECT_TRUE(t.process.calls.empty()) << c.setting;
  }
}

TEST_F(UpdateCheck, PlainHttpPageOffThisMachineIsNotRead) {
  updater_present();
  serve(entries("Ver1.0.6", public_digest));
  const Gbk address = "http://192.0.2.7:" + std::to_string(web.port) + "/update.html";
  t.set(kConfigIni, "服务", "更新页", address);
  check();
  EXPECT_EQ(t.view.calls,
            (std::vector<Call>{row("更新页须为https地址(本机地址除外)，未检查更新：" + address)}));
  EXPECT_TRUE(web.targets().empty());
  EXPECT_TRUE(t.process.calls.empty());
}

TEST(UpdatePageAddress, HttpsOrPlainHttpOnLoopback) {
  struct Case {
    const char* url;
    bool https, loopback_http;
  };
  const Case kCases[] = {
      {"https://update.example/update.html", true, false},
      {"HTTPS://update.example", true, false},
      {"https://", false, false},
      {"http://127.0.0.1/update.html", false, true},
      {"HTTP://127.9.8.7:8080/update.html?x=1", false, true},
      {"http://[::1]:81/update.html", false, true},
      {"http://[::1]", false, true},
      {"http://update.example/update.html", false, false},
      {"http://192.0.2.7/update.html", false, false},
      {"http://localhost/update.html", false, false},
      {"http://127.0.0.1.example/update.html", false, false},
      {"http://127.0.0.1@evil.example/update.html", false, false},
      {"http://127.0.0.1:99999/", false, false},
      {"http://127.0.0.256/", false, false},
      {"http://127.1/", false, false},
      {"http://[::2]/", false, false},
      {"ftp://127.0.0.1/", false, false},
      {"127.0.0.1/update.html", false, false},
      {"", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(url_is_https(c.url), c.https) << c.url;
    EXPECT_EQ(url_is_loopback_http(c.url), c.loopback_http) << c.url;
  }
}

}  // namespace
}  // namespace hs
