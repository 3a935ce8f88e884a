// The update check: reads the update page, and when it names another version than
// this plug-in's, downloads the archive, checks its SHA-256 digest against the one
// the page gives, makes sure the updater program is present (downloading and checking
// it when missing), starts the updater and ends the host. Every step is an activity
// log row. A download whose digest is missing or different is not handed over.
// Needs: Context (run directory, settings, view and clock for the log, pump, process
// control; http_request when wired, else a request of its own over the pump).
#pragma once
#include <filesystem>
#include <string>

#include "frame/context.h"
#include "base/gbk.h"

namespace hs {

inline constexpr const char* kCurrentVersion = "Ver1.0.5";
inline constexpr const char* kUpdateLogSource = "DerureVozud";

// Called by the control window at its first activation and at every tick of "时钟2".
void run_update_check(Context& ctx);

// "%XX" becomes the byte of that value (either case); a "%" without two hexadecimal
// digits after it stays as it is; every other byte, "+" included, is copied.
std::string url_decode(std::string_view text);
// The value after `key` up to the next "END"; "" when either is missing. A public key
// is not found inside its internal twin ("下载地址=" inside "内部下载地址=").
Gbk page_entry(GbkView page, GbkView key);
// Whether a version text on the page is an update of this plug-in.
bool is_update(GbkView version);
// SHA-256 of a file as lower-case hexadecimal; "" when it cannot be read.
std::string file_sha256(const std::filesystem::path& file);
// Whether `file` has the digest `hex` (either case); false when `hex` is empty.
bool digest_matches(const std::filesystem::path& file, GbkView hex);

}  // namespace hs
