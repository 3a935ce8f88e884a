// The speech library's C interface (R + "/msc.so"): log in, open a session with the
// voice settings, put the text, take the audio in chunks until the status is
// kMscDataEnd, end the session, log out. Texts are NUL-terminated; the session's text
// is GBK unless its settings say tte=utf8. The audio is 16-bit little-endian mono PCM
// at the session's "auf=audio/L16;rate=N" (16000 when not given).
// Needs: espeak-ng and its data (the Mandarin voice "cmn").
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define MSC_API __attribute__((visibility("default")))

enum {
  kMscSuccess = 0,
  kMscErrorInvalidParameter = 10106,  // a missing or unusable text or setting
  kMscErrorInvalidHandle = 10108,     // an unknown session
  kMscErrorNotInitialised = 10111,    // no successful QTTSInit before
  kMscErrorTooLarge = 10117,          // a text beyond the login's max_text_size
  kMscErrorEngine = 10132,            // the speech engine could not start or speak
};
enum { kMscDataMore = 1, kMscDataEnd = 2 };  // synthesis status of QTTSAudioGet

// Login text: "server_url=...,appid=...,timeout=...,max_text_size=N". Calls nest: each
// successful QTTSInit wants its QTTSFini.
MSC_API int QTTSInit(const char* login);
// Returns the session handle (valid until QTTSSessionEnd), or NULL with *error set.
MSC_API const char* QTTSSessionBegin(const char* settings, int* error);
MSC_API int QTTSTextPut(const char* session, const char* text, unsigned int length,
                        const char* params);
// The next chunk (valid until the next call for the session) or NULL; *status is
// kMscDataMore or kMscDataEnd; *error is non-zero when the session failed.
MSC_API const void* QTTSAudioGet(const char* session, unsigned int* length, int* status,
                                 int* error);
MSC_API int QTTSSessionEnd(const char* session, const char* hints);
MSC_API int QTTSFini(void);

#ifdef __cplusplus
}
#endif
