// The host library Message.DLL as the host program sees it: the answers its Api_
// functions give (set from {"host": {...}} lines) and the one writer of output lines.
// Every Api_ function the plug-in calls prints {"api": name, "args": [...]} (texts as
// UTF-8, a byte block as {"bytes": N, "head": hex of its first 16 bytes}, NULL as null)
// and answers from these settings.
// Needs: nothing; Core.exe and the plug-in load the same instance from the run directory.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#define HS_HOST_API __attribute__((visibility("default")))

namespace hs::host {

// The host's answers; texts UTF-8.
struct Settings {
  int32_t version = 1447304063;
  std::map<std::string, std::string> namecards;  // "group/account" -> card name
  std::map<std::string, std::string> members;    // group -> member list text
  std::map<std::string, int32_t> kick;           // "group/account" -> result (default 1)
  std::map<std::string, std::string> piclinks;   // image code -> link
  std::string voicecode;                         // Api_UploadVoice's answer
};

// Applies the keys given (each replaces that setting whole). Returns "" when applied,
// otherwise what is wrong; then nothing changes.
HS_HOST_API std::string apply_settings(const nlohmann::json& settings);
HS_HOST_API void reset_settings();

// Writes one JSON object as one line (UTF-8). By default to standard output, flushed
// at once unless the host program batches its output (HsHost_SetOutputBatched); a test
// may take the lines instead (an empty sink restores the default).
HS_HOST_API void print_line(const nlohmann::json& line);
// The same for a line already written as JSON text (without its line break).
HS_HOST_API void print_text(std::string line);
HS_HOST_API void set_line_sink(std::function<void(const std::string& line)> sink);

}  // namespace hs::host

// The entry the host program finds by name (it loads the library at run time, so it
// runs even without one): applies a settings object given as UTF-8 JSON text and
// returns "" or what is wrong (valid until the next call).
extern "C" HS_HOST_API const char* HsHost_ApplySettings(const char* settings_json);

// A live observer of the host functions, for a host program that shows what the plug-in
// sends (the interactive mode): gets every call's JSON line (UTF-8) as it is printed and,
// for Api_UploadVoice, the address of the SILK block (else null). For a function that
// returns a text, a non-null UTF-8 answer replaces the one from the settings (it must stay
// valid until the observer's next call). A null sink removes the observer; the lines go
// to standard output either way.
typedef const char* (*HsHost_CallSink)(void* user, const char* line_json, const uint8_t* block);
extern "C" HS_HOST_API void HsHost_SetCallSink(HsHost_CallSink sink, void* user);

// Hands every host function call to another mode of the host (the OneBot mode) in place of
// the call lines and settings; null restores them. Found by name, like the entries above.
namespace hs::host {
class HostHandler;
}
extern "C" HS_HOST_API void HsHost_SetHandler(hs::host::HostHandler* handler);

// With a non-zero argument the lines written to standard output are no longer flushed one
// by one: the host program flushes standard output itself whenever it goes idle (the
// script mode), so a burst of calls leaves in one write. Zero restores the default.
extern "C" HS_HOST_API void HsHost_SetOutputBatched(int batched);
