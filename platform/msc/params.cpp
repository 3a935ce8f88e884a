#include "params.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace msc {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<long> to_number(std::string_view s) {
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Voice {
  const char* name;
  const char* espeak;
};
// Voice names of the speech service and the espeak-ng voice that stands in for each.
constexpr Voice kVoices[] = {
    {"aisxyan", "cmn+f3"},   {"xiaoyan", "cmn+f3"}, {"aisxping", "cmn+f2"}, {"aisjinger", "cmn+f4"},
    {"aisbabyxu", "cmn+f5"}, {"aisjiuxu", "cmn"},   {"xiaoyu", "cmn+m3"},   {"xiaofeng", "cmn+m2"},
    {"xiaomei", "yue+f3"},   {"dalong", "yue"},     {"catherine", "en+f3"}, {"henry", "en"},
};
constexpr const char* kFallbackVoice = "cmn";

struct Word {
  const char* word;
  int value;
};
constexpr Word kSpeedWords[] = {
    {"x-slow", -500}, {"slow", -250}, {"medium", 0}, {"fast", 250}, {"x-fast", 500}};
constexpr Word kVolumeWords[] = {
    {"x-soft", 2}, {"soft", 6}, {"medium", 10}, {"loud", 14}, {"x-loud", 18}};

template <size_t N>
std::optional<long> level(std::string_view value, const Word (&words)[N]) {
  std::string v = lower(value);
  for (const auto& w : words)
    if (v == w.word) return w.value;
  return to_number(v);
}

}  // namespace

std::map<std::string, std::string> parse_params(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = lower(trim(piece.substr(0, eq)));
    if (key.empty()) continue;
    out.emplace(key, std::string(trim(piece.substr(eq + 1))));
  }
  return out;
}

bool parse_login(std::string_view text, LoginSettings& out) {
  auto p = parse_params(text);
  out.server_url = p["server_url"];
  out.appid = p["appid"];
  if (auto n = to_number(p["max_text_size"]); n && *n > 0)
    out.max_text_size = static_cast<size_t>(*n);
  if (auto n = to_number(p["timeout"]))
    out.timeout_ms = static_cast<int>(std::clamp<long>(*n, 1, 600000));
  return !out.appid.empty();
}

bool parse_session(std::string_view text, SessionSettings& out) {
  auto p = parse_params(text);
  if (auto it = p.find("vcn"); it != p.end()) {
    std::string name = lower(it->second);
    out.espeak_voice = kFallbackVoice;
    for (const auto& v : kVoices)
      if (name == v.name) out.espeak_voice = v.espeak;
  }
  if (auto it = p.find("spd"); it != p.end())
    if (auto s = level(it->second, kSpeedWords)) {
      double spd = std::clamp<long>(*s, -500, 500);
      out.rate_wpm =
          std::clamp(static_cast<int>(std::lround(175.0 * std::exp2(spd / 500.0))), 80, 450);
    }
  if (auto it = p.find("vol"); it != p.end())
    if (auto v = level(it->second, kVolumeWords))
      out.volume = static_cast<int>(std::clamp<long>(*v, 0, 20) * 10);
  if (auto it = p.find("tte"); it != p.end()) out.utf8_text = lower(it->second) == "utf8";
  if (auto it = p.find("auf"); it != p.end()) {
    std::string auf = lower(it->second);
    if (auf.rfind("audio/l16", 0) != 0) return false;
    if (size_t r = auf.find("rate="); r != std::string::npos) {
      std::string_view digits = std::string_view(auf).substr(r + 5);
      auto rate = to_number(digits.substr(0, digits.find(';')));
      if (!rate || *rate < 8000 || *rate > 48000) return false;
      out.sample_rate = static_cast<int>(*rate);
    }
  }
  return true;
}

}  // namespace msc
