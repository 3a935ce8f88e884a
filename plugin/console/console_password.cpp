#include "console/console_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "base/ini_file.h"
#include "frame/config.h"

namespace hs {
namespace {

// 2^15 x 8 x 128 bytes = 32 MiB of memory per derivation.
constexpr uint64_t kCostN = 1u << 15;
constexpr uint64_t kBlockR = 8;
constexpr uint64_t kParallelP = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr uint64_t kMaxMemory = 64ull * 1024 * 1024;

std::string hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

bool unhex(std::string_view text, std::vector<unsigned char>& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (ec != std::errc() || p != text.data() + i + 2) return false;
    out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

bool derive(std::string_view password, const std::vector<unsigned char>& salt, uint64_t n,
            uint64_t r, uint64_t p, unsigned char* out, size_t out_len) {
  return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p,
                        kMaxMemory, out, out_len) == 1;
}

struct Parsed {
  uint64_t n = 0, r = 0, p = 0;
  std::vector<unsigned char> salt, hash;
};

bool parse(std::string_view stored, Parsed& out) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t d = stored.find('$', start);
    parts.push_back(stored.substr(start, d - start));
    if (d == std::string_view::npos) break;
    start = d + 1;
  }
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  uint64_t* numbers[] = {&out.n, &out.r, &out.p};
  for (int i = 0; i < 3; ++i) {
    std::string_view t = parts[static_cast<size_t>(i) + 1];
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), *numbers[i]);
    if (ec != std::errc() || ptr != t.data() + t.size() || *numbers[i] == 0) return false;
  }
  // Powers of two only, and no cost beyond what this side allows.
  if ((out.n & (out.n - 1)) != 0 || out.n > (1u << 20) || out.r > 32 || out.p > 4) return false;
  return unhex(parts[4], out.salt) && unhex(parts[5], out.hash) && !out.salt.empty() &&
         out.hash.size() == kHashBytes;
}

}  // namespace

std::string hash_console_password(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  unsigned char out[kHashBytes];
  if (!derive(password, salt, kCostN, kBlockR, kParallelP, out, sizeof out)) return {};
  return "scrypt$" + std::to_string(kCostN) + "$" + std::to_string(kBlockR) + "$" +
         std::to_string(kParallelP) + "$" + hex(salt.data(), salt.size()) + "$" +
         hex(out, sizeof out);
}

bool is_console_password_hash(std::string_view stored) {
  Parsed p;
  return parse(stored, p);
}

bool console_password_matches(std::string_view password, std::string_view stored) {
  Parsed p;
  if (!parse(stored, p)) return false;
  unsigned char out[kHashBytes];
  if (!derive(password, p.salt, p.n, p.r, p.p, out, sizeof out)) return false;
  return CRYPTO_memcmp(out, p.hash.data(), kHashBytes) == 0;
}

bool set_console_password(Context& ctx, std::string_view password) {
  if (password.empty()) return set_setting(ctx, kConsoleSection, kConsolePasswordKey, "");
  std::string hash = hash_console_password(password);
  return !hash.empty() && set_setting(ctx, kConsoleSection, kConsolePasswordKey, hash);
}

FileStatus store_console_password(Files& files, const std::filesystem::path& run_dir,
                                  std::string_view password) {
  std::string hash = hash_console_password(password);
  if (hash.empty()) return FileError{"scrypt", data_path(run_dir, kConfigIni), EINVAL};
  IniStore ini(files);
  return ini.write(data_path(run_dir, kConfigIni), kConsoleSection, kConsolePasswordKey, hash);
}

bool console_password_set(Context& ctx) {
  Gbk stored = setting(ctx, kConsoleSection, kConsolePasswordKey);
  if (stored.empty()) return false;
  if (is_console_password_hash(stored)) return true;
  // A text written by hand: keep only its hash from now on.
  if (!set_console_password(ctx, stored)) return false;
  log_row(ctx, "提示", "控制台", "控制台口令已改存为散列");
  return true;
}

}  // namespace hs
