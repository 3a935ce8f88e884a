// The web console's password 服务/控制台口令, kept only as a salted scrypt hash
// ("scrypt$N$r$p$salt$hash", salt and hash in hex; OpenSSL's memory-hard KDF), and the
// one write path for it: whoever sets the password (the console's settings page, the
// operator's tool through Core.exe --set-console-password) stores the hash, never the
// text. A plain text found in the file (an edit by hand) is replaced by its hash.
// Needs: Context (config.ini); OpenSSL (scrypt, the salt).
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

inline constexpr const char* kConsoleSection = "服务";
inline constexpr const char* kConsolePasswordKey = "控制台口令";

// A new hash of `password` with a fresh 16-byte salt from OpenSSL's generator.
std::string hash_console_password(std::string_view password);
// Whether `password` matches a stored hash; false for anything that is not one.
bool console_password_matches(std::string_view password, std::string_view stored);
bool is_console_password_hash(std::string_view stored);

// Stores the hash of `password` (empty: removes the password); whether it was saved.
bool set_console_password(Context& ctx, std::string_view password);
// The same for a program without the plug-in's Context (Core.exe --set-console-password):
// writes the hash into run_dir/幻枢/config.ini through the INI store.
FileStatus store_console_password(Files& files, const std::filesystem::path& run_dir,
                                  std::string_view password);
// Whether a password is set; hashes a plain text that an edit left in the file first.
bool console_password_set(Context& ctx);

}  // namespace hs
