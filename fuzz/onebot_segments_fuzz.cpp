// Incoming OneBot messages as random sequences of segments (texts made of the pieces
// codes are spelt from, ats, images, faces, replies, records), posted as a segment array
// or as the CQ-code string of the same segments, read as the plug-in's text.
// Input: one byte for the form, then one byte per piece.
// Properties, reading the GBK text as the plug-in does: every "[@" is a mention of an
// at segment that was sent (no more mentions of an account than its ats), every "}.jpg"
// ends the code of an image segment (no more than were sent), and no "[http", "[Voi=",
// card tag opening or zero byte is there at all.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "onebot/onebot_message.h"

namespace {

using hs::host::onebot::Json;

// What a member types codes from, and some plain text.
constexpr std::string_view kPieces[] = {
    "[",   "]",    "@",     "all", "10001", "http", "HTTPS", "://h/x.jpg", "Voi=", "vOI=",
    "{",   "}",    ".jpg",  ".JPG", "<",    "item", "!--",  " ",          "=",    "<<",
    "说",  "签到", "😀",    "&",   "&#91;", "&#93;", "&#44;", ",",        "CQ:",  "[CQ:at,qq=1]",
    "\n",  std::string_view("\0", 1), "\\n", "}.",  "[@",   "<item"};

std::string escape(const std::string& s, bool parameter) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '[') out += "&#91;";
    else if (c == ']') out += "&#93;";
    else if (c == ',' && parameter) out += "&#44;";
    else out += c;
  }
  return out;
}

std::string cq_string(const Json& segments) {
  std::string out;
  for (const Json& seg : segments) {
    if (seg["type"] == "text") {
      out += escape(seg["data"]["text"].get<std::string>(), false);
      continue;
    }
    out += "[CQ:" + seg["type"].get<std::string>();
    for (const auto& [k, v] : seg["data"].items()) out += "," + k + "=" + escape(v, true);
    out += "]";
  }
  return out;
}

bool caseless_at(std::string_view s, size_t at, std::string_view lower) {
  if (s.size() - at < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != lower[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  const bool as_string = in.byte() & 1;
  Json segments = Json::array();
  std::map<std::string, int> ats;  // the ats sent, by account
  int images = 0;
  std::string typed;
  auto flush = [&] {
    if (!typed.empty()) segments.push_back({{"type", "text"}, {"data", {{"text", typed}}}});
    typed.clear();
  };
  while (!in.empty()) {
    const uint8_t b = in.byte();
    if (b < 200) {
      typed += kPieces[b % std::size(kPieces)];
      if (b >= 100) flush();  // a text segment of its own
      continue;
    }
    flush();
    static const char* const kAccounts[] = {"10000", "10001", "all", "x"};
    switch (b % 5) {
      case 0: {
        const std::string qq = kAccounts[(b / 5) % 4];
        segments.push_back({{"type", "at"}, {"data", {{"qq", qq}}}});
        ++ats[qq];
        break;
      }
      case 1:
        segments.push_back(
            {{"type", "image"}, {"data", {{"file", "f" + std::to_string(b) + ".image"}}}});
        ++images;
        break;
      case 2:
        segments.push_back({{"type", "face"}, {"data", {{"id", "1"}}}});
        break;
      case 3:
        segments.push_back({{"type", "reply"}, {"data", {{"id", "9"}}}});
        break;
      default:
        segments.push_back({{"type", "record"}, {"data", {{"file", "a.amr"}}}});
    }
  }
  flush();
  hs::host::onebot::MediaCodes media(64, 2);
  const Json message = as_string ? Json(cq_string(segments)) : segments;
  const std::string text = hs::host::onebot::incoming_message(message, media, "10000").text;

  std::map<std::string, int> mentions;
  int image_codes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x81 && c <= 0xFE) {  // a GBK pair: its second byte is no character of its own
      ++i;
      continue;
    }
    HS_FUZZ_CHECK(c != 0, "a zero byte in the text");
    if (c == '[' && i + 1 < text.size() && text[i + 1] == '@') {
      const size_t close = text.find(']', i);
      HS_FUZZ_CHECK(close != std::string::npos, "a mention opened and never closed");
      const std::string qq = text.substr(i + 2, close - i - 2);
      HS_FUZZ_CHECK(++mentions[qq] <= ats[qq], "a mention no at segment sent");
    }
    HS_FUZZ_CHECK(!(c == '[' && (caseless_at(text, i + 1, "http") || caseless_at(text, i + 1, "voi="))),
                  "an image link or voice code typed by the member");
    if (c == '}' && caseless_at(text, i + 1, ".jpg"))
      HS_FUZZ_CHECK(++image_codes <= images, "an image code no image segment sent");
    if (c == '<' && i + 1 < text.size()) {
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      HS_FUZZ_CHECK(std::isspace(next) || std::isdigit(next) || next == '=',
                    "a card tag opened by the member");
    }
  }
  return 0;
}
