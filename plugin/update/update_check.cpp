#include "update/update_check.h"

#include <sys/stat.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/codepage.h"
#include "base/text.h"
#include "frame/config.h"
#include "update/http_request.h"

namespace hs {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArchive = "/幻枢/Tmpup/Upload.zip";
constexpr const char* kStagedArchive = "/幻枢/Tmpup/Upload.zip.download";
constexpr const char* kDownloadDir = "/幻枢/Tmpup";
constexpr const char* kUpdaterName = "UpLoad.exe";
constexpr int kHandOverWaitMs = 1000;

// The rows of the activity log, all with kind "提示" and source "DerureVozud".
constexpr const char* kUpdaterMissing = "文件丢失？正在下载--->UpLoad.exe";
constexpr const char* kUpdaterLoaded = "组件[UpLoad.exe]下载完成";
constexpr const char* kUpdaterFailed =
    "组件[UpLoad.exe]下载失败，请自行下载并放置根目录；DownLoad：";
constexpr const char* kUpdaterNoDigest = "组件[UpLoad.exe]缺少校验值(服务/更新程序校验)，未使用";
constexpr const char* kUpdaterBadDigest = "组件[UpLoad.exe]校验不符，已删除";
constexpr const char* kUpdating = "正在更新：";
constexpr const char* kUpdatingInternal = "尊敬的radev实验开服者正在内部版本更新：";
constexpr const char* kLoaded = "下载更新文件成功！正在更新。版本号：";
constexpr const char* kLoadedInternal = "下载更新文件成功！正在更新。内部版本号：";
constexpr const char* kLatest = "当前为最新版本！感谢您的支持！";
// "更新页的版本不比当前版本Ver1.0.5新，不安装：Ver1.0.4"
constexpr const char* kNotNewerHead = "更新页的版本不比当前版本";
constexpr const char* kNotNewerTail = "新，不安装：";
constexpr const char* kArchiveNoDigest = "更新文件缺少校验值，已放弃更新：";
constexpr const char* kArchiveBadDigest = "更新文件校验不符，已删除并放弃更新：";
constexpr const char* kArchiveNoSignature = "更新文件缺少签名，已放弃更新：";
constexpr const char* kArchiveBadSignature = "更新文件签名无效，已删除并放弃更新：";
constexpr const char* kNoPublicKeyRow = "发现新版本，但未设置更新公钥(服务/更新公钥)，不安装：";
constexpr const char* kBadPublicKeyRow = "更新公钥(服务/更新公钥)无效，不安装：";
constexpr const char* kArchiveNotMoved = "更新文件无法放入更新目录，已放弃更新：";
constexpr const char* kDownloadFailed = "下载失败：";
constexpr const char* kPageFailed = "读取更新页失败：";
constexpr const char* kInsecurePage = "更新页须为https地址(本机地址除外)，未检查更新：";

struct Channel {
  const char* name;  // in the signed text
  const char* version_key;
  const char* address_key;
  const char* digest_key;
  const char* signature_key;
  const char* updating_row;
  const char* loaded_row;
};
constexpr Channel kPublic{"public", "当前版本号=", "下载地址=", "校验=", "签名=", kUpdating, kLoaded};
constexpr Channel kInternal{
    "internal", "内部版本号=", "内部下载地址=", "内部校验=", "内部签名=", kUpdatingInternal, kLoadedInternal};

void log(Context& ctx, GbkView content) { log_row(ctx, "提示", kUpdateLogSource, content); }

int hex_value(char c) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  size_t p = kHex.find(c);
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

// Hexadecimal digits (either case, blanks between them ignored) as exactly `size`
// bytes; false for anything else.
bool hex_bytes(GbkView text, size_t size, std::vector<unsigned char>& out) {
  out.clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int v = hex_value(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high * 16 + v));
      high = -1;
    }
  }
  return high < 0 && out.size() == size;
}

// The page is read over https, or over http from this machine only.
bool page_address_allowed(GbkView url) { return url_is_https(url) || url_is_loopback_http(url); }

// A setting of whole seconds or bytes per second; the installed value when it is no
// positive number.
long bound_setting(Context& ctx, GbkView key, long fallback) {
  const Gbk text = service_setting(ctx, key);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != Gbk::npos)
    return fallback;
  const long v = std::stol(text);
  return v > 0 ? v : fallback;
}

TransferBounds transfer_bounds(Context& ctx) {
  const TransferBounds defaults;
  return {bound_setting(ctx, "下载最低速率", defaults.min_rate),
          bound_setting(ctx, "下载最低速率时长", defaults.min_rate_s),
          bound_setting(ctx, "下载总时限", defaults.total_s)};
}

// One run of the check. Each transfer returns to the event loop and the check goes on
// in its callback, which holds the check alive; when the request object ends first,
// the callbacks are dropped and the check with them.
class UpdateCheck : public std::enable_shared_from_this<UpdateCheck> {
 public:
  UpdateCheck(Context& ctx, HttpRequest& http)
      : ctx_(ctx), http_(http), bounds_(transfer_bounds(ctx)) {}

  void start() {
    const Gbk address = service_setting(ctx_, "更新页");
    if (!page_address_allowed(address)) {
      log(ctx_, kInsecurePage + address);
      return;
    }
    auto self = shared_from_this();
    http_.start_request(
        address, HttpRequestInput{},
        [self, address](HttpRequestInput&, HttpRequestOutput& out) {
          self->guard([&] { self->on_page(address, out); });
        },
        bounds_);
  }

 private:
  // A failure of the file system or of memory ends this check; the next tick tries again.
  template <typename F>
  void guard(F step) {
    try {
      step();
    } catch (const std::exception&) {
    }
  }

  void on_page(const Gbk& address, const HttpRequestOutput& out) {
    if (out.headers.empty()) log(ctx_, kPageFailed + address + "，" + out.status_text);
    page_ = utf8_to_gbk(url_decode(out.result));
    version_ = page_entry(page_, kPublic.version_key);
    (void)ctx_.files.make_dirs(data_path(ctx_, kDownloadDir));  // a download there says why it failed

    updater_ = ctx_.run_dir / kUpdaterName;
    if (!ctx_.files.stat(updater_).exists)
      return fetch_updater();  // the internal channel is not looked at then
    if (is_update(version_)) {
      auto self = shared_from_this();
      return fetch_archive(kPublic, version_, [self](bool ok) {
        if (ok)
          self->hand_over(true);
        else
          self->internal_channel();
      });
    }
    if (!report_not_newer(version_)) log(ctx_, kLatest);
    internal_channel();
  }

  // A version on the page that is neither empty, nor this one, nor newer is refused with
  // a row; says whether it was.
  bool report_not_newer(const Gbk& version) {
    if (version.empty() || (!version_is_newer(version, kCurrentVersion) &&
                            !version_is_newer(kCurrentVersion, version) &&
                            version_numbers(version)))
      return false;
    log(ctx_, kNotNewerHead + Gbk(kCurrentVersion) + kNotNewerTail + version);
    return true;
  }

  void internal_channel() {
    const Gbk internal = page_entry(page_, kInternal.version_key);
    if (!is_update(internal)) {
      report_not_newer(internal);
      return;
    }
    auto self = shared_from_this();
    fetch_archive(kInternal, internal, [self](bool ok) {
      if (ok) self->hand_over(true);
    });
  }

  void fetch_updater() {
    log(ctx_, kUpdaterMissing);
    const Gbk address = service_setting(ctx_, "更新程序");
    // Downloaded beside its place and moved there only once its digest is right, so
    // an unchecked program never stands where it would be started.
    const fs::path fresh = ctx_.run_dir / ".UpLoad.exe.download";
    auto self = shared_from_this();
    http_.start_download(
        address, fresh,
        [self, address, fresh](const DownloadResult& r) {
          self->guard([&] { self->on_updater(address, fresh, r); });
        },
        bounds_);
  }

  void on_updater(const Gbk& address, const fs::path& fresh, const DownloadResult& r) {
    if (!r.ok) {
      log(ctx_, kUpdaterFailed + address);
      return;
    }
    const Gbk digest = service_setting(ctx_, "更新程序校验");
    if (digest.empty() || !digest_matches(file_sha256(ctx_.files, fresh), digest)) {
      (void)ctx_.files.remove(fresh);
      log(ctx_, digest.empty() ? kUpdaterNoDigest : kUpdaterBadDigest);
      return;
    }
    if (!ctx_.files.set_mode(fresh, 0755).ok() || !ctx_.files.rename(fresh, updater_).ok()) {
      (void)ctx_.files.remove(fresh);
      log(ctx_, kUpdaterFailed + address);
      return;
    }
    log(ctx_, kUpdaterLoaded);
    if (!is_update(version_)) return;
    auto self = shared_from_this();
    fetch_archive(kPublic, version_, [self](bool ok) {
      if (ok) self->hand_over(false);
    });
  }

  // Downloads a channel's archive and checks its signature by the update key, then its
  // digest; `then` hears whether it stands checked as the update archive. Without a
  // usable key nothing is downloaded. The download lands beside the archive and takes
  // its name only once checked, so the updater never finds an unchecked archive.
  void fetch_archive(const Channel& channel, const Gbk& version, std::function<void(bool)> then) {
    const Gbk key = service_setting(ctx_, "更新公钥");
    std::vector<unsigned char> raw;
    if (key.empty() || !hex_bytes(key, kEd25519KeyBytes, raw)) {
      log(ctx_, (key.empty() ? kNoPublicKeyRow : kBadPublicKeyRow) + version);
      return then(false);
    }
    log(ctx_, channel.updating_row + version);
    const Gbk address = page_entry(page_, channel.address_key);
    const fs::path staged = data_path(ctx_, kStagedArchive);
    auto self = shared_from_this();
    http_.start_download(
        address, staged,
        [self, &channel, version, address, key, staged, then](const DownloadResult& r) {
          bool ok = false;
          self->guard([&] { ok = self->check_archive(channel, version, address, key, staged, r); });
          then(ok);
        },
        bounds_);
  }

  bool check_archive(const Channel& channel, const Gbk& version, const Gbk& address, const Gbk& key,
                     const fs::path& staged, const DownloadResult& r) {
    if (!r.ok) {
      log(ctx_, kDownloadFailed + address + "（" + r.reason + "）");
      return false;
    }
    const Gbk signature = page_entry(page_, channel.signature_key);
    const Gbk digest = page_entry(page_, channel.digest_key);
    const std::string sha256 = file_sha256(ctx_.files, staged);
    const bool signed_ok =
        !sha256.empty() &&
        signature_matches(update_signed_text(channel.name, version, sha256), signature, key);
    const char* refusal = signature.empty()                 ? kArchiveNoSignature
                          : !signed_ok                      ? kArchiveBadSignature
                          : digest.empty()                  ? kArchiveNoDigest
                          : !digest_matches(sha256, digest) ? kArchiveBadDigest
                                                            : nullptr;
    if (!refusal) {
      if (ctx_.files.rename(staged, data_path(ctx_, kArchive)).ok()) {
        log(ctx_, channel.loaded_row + version);
        return true;
      }
      refusal = kArchiveNotMoved;
    }
    (void)ctx_.files.remove(staged);
    log(ctx_, refusal + version);
    return false;
  }

  void hand_over(bool wait) {
    if (wait) ctx_.pump.wait_ms(kHandOverWaitMs);
    ctx_.process.start(updater_.string(), {}, false);
    ctx_.process.exit_host(0);
  }

  Context& ctx_;
  HttpRequest& http_;
  const TransferBounds bounds_;
  Gbk page_, version_;
  fs::path updater_;
};

}  // namespace

void run_update_check(Context& ctx) {
  // One check at a time: a tick that comes while transfers of the last one run is dropped.
  if (!ctx.http_request || ctx.http_request->active() > 0) return;
  // 服务/更新页 present and empty: this robot is updated otherwise (a package's instance).
  if (setting(ctx, "服务", "更新页", "-").empty()) return;
  try {
    std::make_shared<UpdateCheck>(ctx, *ctx.http_request)->start();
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
    at = gbk_find(page, key, at);
    if (at == GbkView::npos) return {};
    bool inside_internal =
        at >= kInternalMark.size() &&
        page.substr(at - kInternalMark.size(), kInternalMark.size()) == kInternalMark;
    if (!public_key || !inside_internal) break;
  }
  const size_t start = at + key.size();
  const size_t end = gbk_find(page, "END", start);
  if (end == GbkView::npos) return {};
  return Gbk(page.substr(start, end - start));
}

std::optional<std::vector<unsigned long>> version_numbers(GbkView version) {
  static constexpr GbkView kPrefix = "ver";
  if (version.size() <= kPrefix.size()) return std::nullopt;
  for (size_t i = 0; i < kPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(version[i])) != kPrefix[i]) return std::nullopt;
  std::vector<unsigned long> numbers;
  for (GbkView rest = version.substr(kPrefix.size());;) {
    const size_t dot = rest.find('.');
    const GbkView part = rest.substr(0, dot);
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != GbkView::npos)
      return std::nullopt;
    numbers.push_back(std::stoul(std::string(part)));
    if (dot == GbkView::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return numbers;
}

bool version_is_newer(GbkView version, GbkView installed) {
  const auto have = version_numbers(installed);
  auto offered = version_numbers(version);
  if (!have || !offered) return false;
  std::vector<unsigned long> base = *have;
  const size_t n = std::max(base.size(), offered->size());
  base.resize(n, 0);
  offered->resize(n, 0);
  return *offered > base;
}

bool is_update(GbkView version) { return version_is_newer(version, kCurrentVersion); }

std::string update_signed_text(std::string_view channel, GbkView version,
                               std::string_view archive_sha256) {
  std::string text = "HuanShu update\nchannel=";
  text.append(channel);
  text += "\nversion=";
  text.append(version);
  text += "\nsha256=";
  text.append(archive_sha256);
  text += "\n";
  return text;
}

std::string file_sha256(Files& files, const fs::path& file) {
  std::string bytes;
  if (!files.read(file, bytes)) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool digest_matches(std::string_view sha256, GbkView hex) {
  std::string want;
  for (char c : hex) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    want += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return want.size() == 64 && !sha256.empty() && sha256 == want;
}

}  // namespace hs

namespace hs {

bool signature_matches(std::string_view signed_text, GbkView signature_hex,
                       GbkView public_key_hex) {
  std::vector<unsigned char> signature, key;
  if (!hex_bytes(signature_hex, kEd25519SignatureBytes, signature) ||
      !hex_bytes(public_key_hex, kEd25519KeyBytes, key))
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_text.data()),
                          signed_text.size()) == 1;
}

namespace {

// The text after "scheme://" (the scheme in any case), or nullopt without it.
std::optional<GbkView> after_scheme(GbkView url, GbkView scheme) {
  if (url.size() < scheme.size() + 3 || url.substr(scheme.size(), 3) != "://") return std::nullopt;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
  return url.substr(scheme.size() + 3);
}

bool is_port(GbkView text) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= 65535;
}

// "[::1]", or four decimal parts of 127.0.0.0/8.
bool is_loopback_host(GbkView host) {
  if (host == "[::1]") return true;
  int parts = 0;
  for (size_t at = 0;; ++parts) {
    const size_t dot = host.find('.', at);
    const GbkView part = host.substr(at, dot == GbkView::npos ? GbkView::npos : dot - at);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != GbkView::npos)
      return false;
    const int v = std::stoi(std::string(part));
    if (v > 255 || (parts == 0 && v != 127)) return false;
    if (dot == GbkView::npos) break;
    at = dot + 1;
  }
  return parts == 3;
}

}  // namespace

bool url_is_https(GbkView url) {
  const auto rest = after_scheme(url, "https");
  return rest && !rest->empty();
}

bool url_is_loopback_http(GbkView url) {
  const auto rest = after_scheme(url, "http");
  if (!rest) return false;
  const GbkView authority = rest->substr(0, rest->find_first_of("/?#"));
  const size_t host_end =
      authority.starts_with("[") ? authority.find(']') + 1 : authority.find(':');
  if (host_end == 0) return false;  // "[" without "]"
  const GbkView host = authority.substr(0, host_end);
  if (host.size() < authority.size() &&
      (authority[host.size()] != ':' || !is_port(authority.substr(host.size() + 1))))
    return false;
  return is_loopback_host(host);
}

}  // namespace hs
