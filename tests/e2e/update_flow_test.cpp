// An update end to end: the update page and the archive served on loopback, the
// window's first activation running the check, the host ending, the real updater
// replacing files of the run directory and starting the host again; and a tampered
// archive refused with a log row, the host staying up. The archive is signed with an
// Ed25519 key made for the run, whose public key the run directory's settings hold.
#include <gtest/gtest.h>
#include <httplib.h>
#include <minizip/zip.h>
#include <openssl/evp.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <memory>
#include <thread>

#include "script_host.h"

namespace hs::test {
namespace {

namespace fs = std::filesystem;

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return out;
}

std::string hex(const unsigned char* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
  return out;
}

// The text the signature of a public archive covers (the update check's documented form).
std::string signed_text(const std::string& version, const std::string& archive) {
  std::string digest = sha256_hex(archive);  // in lower case there
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "HuanShu update\nchannel=public\nversion=" + version + "\nsha256=" + digest + "\n";
}

// The update key of the run: its public key and its signatures, as hexadecimal.
struct UpdateKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  UpdateKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &made) == 1)
      key.reset(made);
  }
  std::string public_hex() const {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &n);
    return hex(raw, n);
  }
  std::string sign(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(md.get(), sig, &n, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    return hex(sig, n);
  }
};

// A zip archive of (name, bytes) entries, built with minizip.
std::string make_zip(const fs::path& where,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile z = zipOpen64(where.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6,
                          0);
    zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
  std::ifstream in(where, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool wait_for_file(const fs::path& p, std::chrono::seconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct UpdateSite {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string page, archive;
  std::atomic<int> trickled{0};            // bytes of the slow archive sent so far
  std::atomic<bool> trickle_ended{false};  // its client went away
  UpdateSite() {
    server.Get("/update.html", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(page, "text/html");
    });
    server.Get("/Upload.zip", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(archive, "application/zip");
    });
    // A megabyte at 640 bytes per second.
    server.Get("/Slow.zip", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(
          1 << 20, "application/zip",
          [this](size_t, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!sink.is_writable() || !sink.write(std::string(64, 'z').data(), 64)) {
              trickle_ended = true;
              return false;
            }
            trickled += 64;
            return true;
          },
          [this](bool) { trickle_ended = true; });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~UpdateSite() {
    server.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct UpdateFlow : ::testing::Test {
  UpdateSite site;
  UpdateKey key;
  ScriptHost host;
  fs::path scratch =
      fs::temp_directory_path() / ("hs-update-" + std::to_string(::getpid()) + ".zip");

  void SetUp() override {
    setenv("HS_UPDATER_WAIT_PERCENT", "10", 1);
    // The new host is a script that says it was started, from the run directory.
    site.archive = make_zip(
        scratch, {{"Core.exe", "#!/bin/sh\necho started > \"$(dirname \"$0\")/restarted\"\n"},
                  {"notes/", ""},
                  {"notes/new.txt", "new file"}});
    fs::remove(scratch);
    host.write_file(u8"幻枢/config.ini", "[服务]\r\n端口=1\r\n更新页=" + site.base() +
                                             "/update.html\r\n" + "更新公钥=" + key.public_hex() +
                                             "\r\n");
  }
};

TEST_F(UpdateFlow, NewVersionIsUnpackedAndTheHostComesBack) {
  site.page = utf8(u8"当前版本号=Ver1.0.6END下载地址=") + site.base() + "/Upload.zip" + "END" +
              utf8(u8"校验=") + sha256_hex(site.archive) + "END" + utf8(u8"签名=") +
              key.sign(signed_text("Ver1.0.6", site.archive)) + "END";
  host.start();
  host.call("info");
  host.send({{"call", "set"}});
  // The check ends the host ({"exit": 0}), unless the updater it started ends the host
  // first: both are the host ending for the update.
  auto lines = host.run_until_output([](const Json& l) { return l.contains("exit"); },
                                     std::chrono::seconds(60));
  if (lines) {
    EXPECT_EQ(lines->back(), (Json{{"exit", 0}}));
  }
  EXPECT_TRUE(host.wait_exit(std::chrono::seconds(30)).has_value())
      << "the host did not end for the update";
  // The updater unpacks over the run directory, deletes the archive and starts Core.exe.
  ASSERT_TRUE(wait_for_file(host.run_dir() / "restarted", std::chrono::seconds(60)));
  EXPECT_EQ(read_file(host.run_dir() / "notes" / "new.txt"), "new file");
  EXPECT_FALSE(fs::exists(host.data_dir() / "Tmpup" / "Upload.zip"));
  auto rows = host.log_rows();
  auto has = [&](const char8_t* text) {
    for (const auto& r : rows)
      if (r[2] == "DerureVozud" && r[3].find(utf8(text)) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(u8"下载更新文件成功！正在更新。版本号：Ver1.0.6"));
}

TEST_F(UpdateFlow, TamperedArchiveIsRefusedAndTheHostStays) {
  site.page = utf8(u8"当前版本号=Ver1.0.6END下载地址=") + site.base() + "/Upload.zip" + "END" +
              utf8(u8"校验=") + sha256_hex(site.archive + "x") + "END" + utf8(u8"签名=") +
              key.sign(signed_text("Ver1.0.6", site.archive)) + "END";
  host.start();
  host.call("info");
  host.call("set");
  auto row = host.run_until_log(
      [](const LogRow& r) { return r[3].find(utf8(u8"更新文件校验不符")) != std::string::npos; },
      std::chrono::seconds(30));
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[2], "DerureVozud");
  // Still running and answering; nothing was unpacked.
  EXPECT_EQ(host.call("end").back(), (Json{{"export", "end"}, {"result", 0}}));
  EXPECT_FALSE(fs::exists(host.run_dir() / "notes"));
  EXPECT_FALSE(fs::exists(host.data_dir() / "Tmpup" / "Upload.zip"));
}

TEST_F(UpdateFlow, EventsAreAnsweredWhileATricklingArchiveDownloads) {
  host.write_file(u8"幻枢/config.ini", "[服务]\r\n端口=1\r\n更新页=" + site.base() +
                                           "/update.html\r\n" + "更新公钥=" + key.public_hex() +
                                           "\r\n下载最低速率时长=3\r\n");
  site.page = utf8(u8"当前版本号=Ver1.0.6END下载地址=") + site.base() + "/Slow.zip" + "END" +
              utf8(u8"校验=") + sha256_hex(site.archive) + "END" + utf8(u8"签名=") +
              key.sign(signed_text("Ver1.0.6", site.archive)) + "END";
  host.start();
  host.call("info");
  host.call("set");
  ASSERT_TRUE(
      host.run_until_log([](const LogRow& r) { return r[3] == utf8(u8"正在更新：Ver1.0.6"); }));
  // Half a second of the loop for the archive to start coming in; then an event, answered at once.
  host.send({{"wait", 500}});
  const auto answer = host.event({{"robot", "10000"},
                                  {"type", 1},
                                  {"source", "10001"},
                                  {"actor", "10001"},
                                  {"message", utf8(u8"菜单")}},
                                 std::chrono::seconds(2));
  ASSERT_FALSE(answer.empty()) << "the event waited for the download";
  EXPECT_TRUE(answer.back().contains("result"));
  EXPECT_GT(site.trickled, 0);
  EXPECT_FALSE(site.trickle_ended) << "the download was over before the event was answered";
  // Below 1024 bytes per second for 3 seconds: the download ends with a row, nothing is handed
  // over.
  auto row = host.run_until_log(
      [](const LogRow& r) { return r[3].find(utf8(u8"下载失败：")) != std::string::npos; },
      std::chrono::seconds(20));
  ASSERT_TRUE(row);
  EXPECT_NE((*row)[3].find(utf8(u8"低于最低速率1024字节/秒达3秒")), std::string::npos) << (*row)[3];
  EXPECT_EQ(host.call("end").back(), (Json{{"export", "end"}, {"result", 0}}));
  EXPECT_FALSE(fs::exists(host.data_dir() / "Tmpup" / "Upload.zip"));
}

}  // namespace
}  // namespace hs::test
