// The update check: reads the update page, and when it names another version than
// this plug-in's, downloads the archive, checks its Ed25519 signature by the update key
// and its SHA-256 digest against the ones the page gives, makes sure the updater
// program is present (downloading and checking it when missing), starts the updater and
// ends the host. Every step is an activity log row. An archive whose signature or digest
// is missing or wrong is not handed over.
//
// The page is read over https only, or over http from this machine (127.0.0.0/8, [::1]),
// and a request that began on plain http on this machine is never redirected to plain
// http elsewhere. Beside each channel's "校验=" digest the page carries "签名=" (public)
// and "内部签名=" (internal), each ending at "END": an Ed25519 signature as 128
// hexadecimal digits of the text update_signed_text gives, which binds the archive to its
// channel and version, so a signed archive cannot be offered as another version or on
// the other channel. Only a version newer than this plug-in's (version_is_newer) is
// downloaded. The update key is the setting 服务/更新公钥, the raw 32-byte Ed25519
// public key as 64 hexadecimal digits; without it a new version is only reported.
// With OpenSSL:  openssl genpkey -algorithm ed25519 -out key.pem
//   key:        openssl pkey -in key.pem -pubout -outform DER | tail -c 32 | xxd -p -c 64
//   signature:  printf 'HuanShu update\nchannel=%s\nversion=%s\nsha256=%s\n' public Ver1.0.6
//                 "$(sha256sum Upload.zip | cut -c1-64)" > signed.txt   (one line)
//               openssl pkeyutl -sign -inkey key.pem -rawin -in signed.txt | xxd -p -c 64 |
//                 tr -d '\n'
//
// The check returns to the event loop at once: the page, the updater program and the
// archive are fetched by the request object's transfers, the check going on from their
// callbacks, so the host's events are served meanwhile. One check runs at a time. Each
// transfer ends below 服务/下载最低速率 bytes per second (1024) for 服务/下载最低速率时长
// seconds (30), or after 服务/下载总时限 seconds (1800); a failed one is a log row.
// Needs: Context (run directory, settings, view and clock for the log, pump for the
// hand-over's wait, process control, files for every look at, move and removal of a
// download, http_request; without it no check runs).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

inline constexpr const char* kCurrentVersion = "Ver1.0.5";
inline constexpr const char* kUpdateLogSource = "DerureVozud";

// Called by the control window at its first activation and at every tick of "时钟2";
// returns before the transfers of the check have ended.
void run_update_check(Context& ctx);

// "%XX" becomes the byte of that value (either case); a "%" without two hexadecimal
// digits after it stays as it is; every other byte, "+" included, is copied.
std::string url_decode(std::string_view text);
// The value after `key` up to the next "END"; "" when either is missing. A public key
// is not found inside its internal twin ("下载地址=" inside "内部下载地址=").
Gbk page_entry(GbkView page, GbkView key);
// The numbers of a version text: "Ver" (any case) and decimal numbers joined by dots,
// "Ver1.0.5" = {1, 0, 5}; nothing for any other form.
std::optional<std::vector<unsigned long>> version_numbers(GbkView version);
// Whether `version` is newer than `installed`: their numbers compared from the left, a
// missing part counting as 0 (Ver1.1 = Ver1.1.0 < Ver1.1.1 < Ver1.2 < Ver1.10); a text of
// another form is never newer, and nothing is newer than an installed text of another form.
bool version_is_newer(GbkView version, GbkView installed);
// Whether a version text on the page is an update of this plug-in (newer than kCurrentVersion).
bool is_update(GbkView version);
// The text an update's signature covers, byte for byte: "HuanShu update\n",
// "channel=" + channel ("public" or "internal") + "\n", "version=" + the page's version
// text (its bytes as they stand) + "\n", "sha256=" + the archive's SHA-256 as 64 lower-case
// hexadecimal digits + "\n".
std::string update_signed_text(std::string_view channel, GbkView version,
                               std::string_view archive_sha256);
// SHA-256 of a file as lower-case hexadecimal; "" when it cannot be read.
std::string file_sha256(Files& files, const std::filesystem::path& file);
// Whether `sha256` (lower-case hexadecimal, "" for none) is the digest `hex` (either
// case, blanks ignored); false when either is empty.
bool digest_matches(std::string_view sha256, GbkView hex);

inline constexpr size_t kEd25519KeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;
// Whether `signature_hex` is a valid Ed25519 signature of `signed_text` by the public
// key `public_key_hex` (both hexadecimal, either case, blanks ignored).
bool signature_matches(std::string_view signed_text, GbkView signature_hex, GbkView public_key_hex);
// "https://" and a host, the scheme in any case.
bool url_is_https(GbkView url);
// "http://" with a host of 127.0.0.0/8 as four decimal parts or [::1], and at most a port.
bool url_is_loopback_http(GbkView url);

}  // namespace hs
