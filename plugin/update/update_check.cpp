#include "update/update_check.h"

#include <sys/stat.h>

#include <openssl/evp.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

#include "base/codepage.h"
#include "frame/config.h"
#include "base/text.h"
#include "update/http_request.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArchive = "/幻枢/Tmpup/Upload.zip";
constexpr const char* kDownloadDir = "/幻枢/Tmpup";
constexpr const char* kUpdaterName = "UpLoad.exe";
constexpr int kHandOverWaitMs = 1000;

// The rows of the activity log, all with kind "提示" and source "DerureVozud".
constexpr const char* kUpdaterMissing = "文件丢失？正在下载--->UpLoad.exe";
constexpr const char* kUpdaterLoaded = "组件[UpLoad.exe]下载完成";
constexpr const char* kUpdaterFailed = "组件[UpLoad.exe]下载失败，请自行下载并放置根目录；DownLoad：";
constexpr const char* kUpdaterNoDigest = "组件[UpLoad.exe]缺少校验值(服务/更新程序校验)，未使用";
constexpr const char* kUpdaterBadDigest = "组件[UpLoad.exe]校验不符，已删除";
constexpr const char* kUpdating = "正在更新：";
constexpr const char* kUpdatingInternal = "尊敬的radev实验开服者正在内部版本更新：";
constexpr const char* kLoaded = "下载更新文件成功！正在更新。版本号：";
constexpr const char* kLoadedInternal = "下载更新文件成功！正在更新。内部版本号：";
constexpr const char* kLatest = "当前为最新版本！感谢您的支持！";
constexpr const char* kArchiveNoDigest = "更新文件缺少校验值，已放弃更新：";
constexpr const char* kArchiveBadDigest = "更新文件校验不符，已删除并放弃更新：";

struct Channel {
  const char* version_key;
  const char* address_key;
  const char* digest_key;
  const char* updating_row;
  const char* loaded_row;
};
constexpr Channel kPublic{"当前版本号=", "下载地址=", "校验=", kUpdating, kLoaded};
constexpr Channel kInternal{"内部版本号=", "内部下载地址=", "内部校验=", kUpdatingInternal, kLoadedInternal};

void log(Context& ctx, GbkView content) { log_row(ctx, "提示", kUpdateLogSource, content); }

int hex_value(char c) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  size_t p = kHex.find(c);
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

class UpdateCheck {
 public:
  explicit UpdateCheck(Context& ctx) : ctx_(ctx) {
    if (ctx.http_request) {
      http_ = ctx.http_request;
    } else {
      own_ = std::make_unique<HttpRequest>(ctx.pump);
      http_ = own_.get();
    }
  }

  void run() {
    const Gbk page = utf8_to_gbk(url_decode(http_->request(service_setting(ctx_, "更新页"))));
    const Gbk version = page_entry(page, kPublic.version_key);
    std::error_code ec;
    fs::create_directories(data_path(ctx_, kDownloadDir), ec);

    const fs::path updater = ctx_.run_dir / kUpdaterName;
    if (!fs::exists(updater, ec)) {
      fetch_updater(updater, page, version);
      return;  // the internal channel is not looked at in this case
    }
    if (is_update(version)) {
      log(ctx_, kPublic.updating_row + version);
      if (fetch_archive(page, kPublic, version)) {
        hand_over(updater, true);
        return;
      }
    } else {
      log(ctx_, kLatest);
    }
    const Gbk internal = page_entry(page, kInternal.version_key);
    if (!is_update(internal)) return;
    log(ctx_, kInternal.updating_row + internal);
    if (fetch_archive(page, kInternal, internal)) hand_over(updater, true);
  }

 private:
  void fetch_updater(const fs::path& updater, const Gbk& page, const Gbk& version) {
    log(ctx_, kUpdaterMissing);
    const Gbk address = service_setting(ctx_, "更新程序");
    // Downloaded beside its place and moved there only once its digest is right, so
    // an unchecked program never stands where it would be started.
    const fs::path fresh = ctx_.run_dir / ".UpLoad.exe.download";
    std::error_code ec;
    if (!http_->download(address, fresh)) {
      log(ctx_, kUpdaterFailed + address);
      return;
    }
    const Gbk digest = service_setting(ctx_, "更新程序校验");
    if (digest.empty() || !digest_matches(fresh, digest)) {
      fs::remove(fresh, ec);
      log(ctx_, digest.empty() ? kUpdaterNoDigest : kUpdaterBadDigest);
      return;
    }
    ::chmod(fresh.c_str(), 0755);
    fs::rename(fresh, updater, ec);
    if (ec) {
      fs::remove(fresh, ec);
      log(ctx_, kUpdaterFailed + address);
      return;
    }
    log(ctx_, kUpdaterLoaded);
    if (!is_update(version)) return;
    log(ctx_, kPublic.updating_row + version);
    if (fetch_archive(page, kPublic, version)) hand_over(updater, false);
  }

  // Downloads a channel's archive and checks its digest; true when it may be handed over.
  bool fetch_archive(const Gbk& page, const Channel& channel, const Gbk& version) {
    const fs::path archive = data_path(ctx_, kArchive);
    if (!http_->download(page_entry(page, channel.address_key), archive)) return false;
    const Gbk digest = page_entry(page, channel.digest_key);
    if (!digest.empty() && digest_matches(archive, digest)) {
      log(ctx_, channel.loaded_row + version);
      return true;
    }
    std::error_code ec;
    fs::remove(archive, ec);  // the updater must never find an unchecked archive
    log(ctx_, (digest.empty() ? kArchiveNoDigest : kArchiveBadDigest) + version);
    return false;
  }

  void hand_over(const fs::path& updater, bool wait) {
    if (wait && ctx_.pump) ctx_.pump->wait_ms(kHandOverWaitMs);
    if (!ctx_.process) return;
    ctx_.process->start(updater.string(), {}, false);
    ctx_.process->exit_host(0);
  }

  Context& ctx_;
  HttpRequest* http_ = nullptr;
  std::unique_ptr<HttpRequest> own_;
};

}  // namespace

void run_update_check(Context& ctx) {
  try {
    UpdateCheck(ctx).run();
  } catch (const std::exception&) {
    // A failure of the file system or of memory ends this check; the next tick tries again.
  }
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

Gbk page_entry(GbkView page, GbkView key) {
  static constexpr GbkView kInternalMark = "内部";
  const bool public_key = key.substr(0, kInternalMark.size()) != kInternalMark;
  size_t at = 0;
  for (;; at += key.size()) {
    at = find_text(page, key, at);
    if (at == GbkView::npos) return {};
    bool inside_internal = at >= kInternalMark.size() && page.substr(at - kInternalMark.size(), kInternalMark.size()) == kInternalMark;
    if (!public_key || !inside_internal) break;
  }
  const size_t start = at + key.size();
  const size_t end = find_text(page, "END", start);
  if (end == GbkView::npos) return {};
  return Gbk(page.substr(start, end - start));
}

bool is_update(GbkView version) { return !version.empty() && version != kCurrentVersion; }

std::string file_sha256(const fs::path& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1;
  char buf[65536];
  while (ok) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n > 0) ok = EVP_DigestUpdate(md.get(), buf, n) == 1;
    if (n < sizeof buf) {
      ok = ok && !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool digest_matches(const fs::path& file, GbkView hex) {
  std::string want;
  for (char c : hex) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    want += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (want.size() != 64) return false;
  const std::string have = file_sha256(file);
  return !have.empty() && have == want;
}

}  // namespace hs
