// msc_speaker: the speech library's engine process, one per synthesis.
//
//   msc_speaker <espeak voice> <words per minute> <volume> <sample rate>  < text (UTF-8)
//
// Speaks the text clause by clause with espeak-ng and writes each clause's audio,
// resampled to 16-bit little-endian mono PCM at the sample rate, to standard output as
// soon as it is made. Exit status 0 when all was spoken, 1 when the engine could not
// start or speak, 2 for a command line it does not understand. A fresh process per
// text keeps espeak-ng's generator state (kept in statics no call resets) from one text
// out of the next, so the same text always gives the same audio, and what the engine
// allocates goes with the process.
#include <espeak-ng/speak_lib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "resample.h"

namespace {

std::vector<int16_t> g_samples;
int on_samples(short* wav, int count, espeak_EVENT*) {
  if (wav && count > 0) g_samples.insert(g_samples.end(), wav, wav + count);
  return 0;
}

// UTF-8 clauses of the text, each with the mark that ends it, so the engine keeps its
// pauses and intonation.
std::vector<std::string> clauses(const std::string& utf8) {
  static const char* const kEnds[] = {"\xE3\x80\x82",
                                      "\xEF\xBC\x8C",
                                      "\xEF\xBC\x81",
                                      "\xEF\xBC\x9F",
                                      "\xEF\xBC\x9B",
                                      "\xEF\xBC\x9A",
                                      "\xE3\x80\x81",  // 。，！？；：、
                                      ",",
                                      ".",
                                      "!",
                                      "?",
                                      ";",
                                      ":",
                                      "\n"};
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < utf8.size();) {
    size_t mark = 0;
    for (const char* end : kEnds)
      if (utf8.compare(i, std::strlen(end), end) == 0) mark = std::strlen(end);
    if (mark) {
      current.append(utf8, i, mark);
      out.push_back(std::move(current));
      current.clear();
      i += mark;
    } else {
      current.push_back(utf8[i++]);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool write_all(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool to_int(std::string_view s, int& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  int rate_wpm = 0, volume = 0, sample_rate = 0;
  if (argc != 5 || !to_int(argv[2], rate_wpm) || !to_int(argv[3], volume) ||
      !to_int(argv[4], sample_rate) || sample_rate < 8000 || sample_rate > 48000)
    return 2;
  const std::string text(std::istreambuf_iterator<char>(std::cin), {});

  const int engine_rate =
      espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (engine_rate <= 0) return 1;
  espeak_SetSynthCallback(on_samples);
  if (espeak_SetVoiceByName(argv[1]) != EE_OK && espeak_SetVoiceByName("cmn") != EE_OK) return 1;
  espeak_SetParameter(espeakRATE, rate_wpm, 0);
  espeak_SetParameter(espeakVOLUME, volume, 0);

  for (const std::string& clause : clauses(text)) {
    g_samples.clear();
    if (espeak_Synth(clause.c_str(), clause.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                     nullptr, nullptr) != EE_OK)
      return 1;
    std::string pcm;
    for (int16_t v : msc::resample(g_samples, engine_rate, sample_rate)) {
      auto u = static_cast<uint16_t>(v);
      pcm.push_back(static_cast<char>(u & 0xFF));
      pcm.push_back(static_cast<char>(u >> 8));
    }
    if (!write_all(pcm)) return 1;
  }
  return 0;
}
