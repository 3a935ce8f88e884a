// The libraries the host loads from its directory: the plug-in 幻枢.xx.dll with its
// seven exports, found by their exact (GBK) names, and its own Message.DLL.
// Needs: libdl.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hs::host {

struct PluginApi {
  const char* (*info)() = nullptr;
  void (*set)() = nullptr;
  void (*about)() = nullptr;
  int32_t (*end)() = nullptr;
  int32_t (*event_fun)(const char* robot, int32_t type, int32_t subtype, const char* source,
                       const char* actor, const char* target, const char* message,
                       const char* extra, int32_t reserved) = nullptr;
  const char* (*voice_synthesize)(const char* text) = nullptr;      // 语音合成
  const uint8_t* (*voice_to_silk)(const char* pcm_path) = nullptr;  // 转码_silk
};

// Loads the library and resolves all seven exports; on failure, nullopt and `error`
// says what is missing.
std::optional<PluginApi> load_plugin(const std::filesystem::path& library, std::string& error);

// The host library's settings entry (HsHost_ApplySettings), loaded from `library`;
// null when the library or the entry is missing.
using ApplySettingsFn = const char* (*)(const char* settings_json);
ApplySettingsFn load_host_settings_entry(const std::filesystem::path& library);

// The host library's output entry (HsHost_SetOutputBatched), from the same library;
// null when the library or the entry is missing.
using SetOutputBatchedFn = void (*)(int batched);
SetOutputBatchedFn load_host_output_entry(const std::filesystem::path& library);

// The directory the program was started from, links kept (base/run_dir.h).
std::filesystem::path program_dir();

}  // namespace hs::host
