// The plug-in library 幻枢.xx.dll as the host calls it: its seven exports, found by
// their exact (GBK) names.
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
  const char* (*voice_synthesize)(const char* text) = nullptr;   // 语音合成
  const uint8_t* (*voice_to_silk)(const char* pcm_path) = nullptr;  // 转码_silk
};

// Loads the library and resolves all seven exports; on failure, nullopt and `error`
// says what is missing.
std::optional<PluginApi> load_plugin(const std::filesystem::path& library, std::string& error);

// The directory of the running program (/proc/self/exe).
std::filesystem::path program_dir();

}  // namespace hs::host
