// The parameter texts of the speech library ("key=value,key=value") and what they
// mean for the espeak-ng engine behind it: the login text's application id and text
// limit, the session's voice, speed, volume, text encoding and output sample rate.
// Needs: nothing.
#pragma once
#include <map>
#include <string>
#include <string_view>

namespace msc {

// Splits "a=1,b=x;y" at "," into keys and values (keys lower-cased, blanks around
// keys and values dropped; the first occurrence of a key wins; pieces without "="
// are skipped).
std::map<std::string, std::string> parse_params(std::string_view text);

struct LoginSettings {
  std::string server_url;
  std::string appid;
  size_t max_text_size = 4096;  // bytes of one text handed to a session
  int timeout_ms = 30000;       // longest wait for the engine's next audio
};
// False when the login text names no application id. A timeout is clamped to 1 ms..10 min.
bool parse_login(std::string_view text, LoginSettings& out);

struct SessionSettings {
  std::string espeak_voice = "cmn";  // espeak-ng voice name, variant included ("cmn+f3")
  int rate_wpm = 175;                // espeak-ng speed, words per minute (80..450)
  int volume = 100;                  // espeak-ng volume (0..200, 100 = normal)
  int sample_rate = 16000;           // output rate of the 16-bit mono audio
  bool utf8_text = false;            // texts are GBK unless tte=utf8
};

// vcn: a known voice name maps to its language and variant; any other name speaks
// Mandarin. spd: -500..500 (0 = normal; each 500 doubles or halves the speed) or one
// of x-slow, slow, medium, fast, x-fast. vol: 0..20 (10 = normal) or one of x-soft,
// soft, medium, loud, x-loud. auf: "audio/L16;rate=N" with N from 8000 to 48000.
// tte: utf8 or gb2312/gbk. Values out of range are clamped; unreadable ones keep the
// default. Returns false when the text asks for an output the library cannot give
// (an audio format other than L16, a rate out of range).
bool parse_session(std::string_view text, SessionSettings& out);

}  // namespace msc
