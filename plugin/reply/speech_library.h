// The production Speech: the speech library R + "/msc.so" (the SDK's C calls QTTSInit,
// QTTSSessionBegin, QTTSTextPut, QTTSAudioGet, QTTSSessionEnd, QTTSFini), loaded with
// dlopen at its first use and kept loaded. While the library or one of its calls is
// missing, every call fails with kSpeechLibraryMissing and no audio comes back; the
// next use tries to load it again.
// Needs: the library file.
#pragma once
#include <filesystem>
#include <memory>

#include "frame/context.h"
#include "frame/seams.h"

namespace hs {

inline constexpr int kSpeechLibraryMissing = -1;
inline constexpr const char* kSpeechLibraryName = "msc.so";

// R + "/msc.so".
std::filesystem::path speech_library_path(const Context& ctx);

std::unique_ptr<Speech> make_library_speech(std::filesystem::path library);

}  // namespace hs
