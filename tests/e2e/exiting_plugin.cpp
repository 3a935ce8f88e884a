// A stand-in plug-in whose `set` ends the host process with status 3, so the host's
// {"exit": N} line can be seen. Same seven exports as the real one.
#include <cstdint>
#include <cstdlib>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT const char* info(void) { return "exiting"; }
EXPORT void set(void) { std::exit(3); }
EXPORT void about(void) {}
EXPORT int32_t end(void) { return 0; }
EXPORT int32_t EventFun(const char*, int32_t, int32_t, const char*, const char*, const char*,
                        const char*, const char*, int32_t) {
  return 1;
}
EXPORT const char* voice_synthesize(const char*) __asm__("\xD3\xEF\xD2\xF4\xBA\xCF\xB3\xC9");
const char* voice_synthesize(const char*) { return ""; }
EXPORT const uint8_t* voice_to_silk(const char*) __asm__("\xD7\xAA\xC2\xEB_silk");
const uint8_t* voice_to_silk(const char*) { return nullptr; }
