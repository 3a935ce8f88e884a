// The floor the script host is measured against: only the work every event line needs
// whatever the plug-in does, with the least work for each step. Reads a JSON event line,
// parses it with the host's JSON library, converts its texts to GBK and writes the
// answer as bytes: {"result":1}, or for a message given as a keyword an Api_SendMsg line
// carrying its answer (converted to GBK and back, as a reply text is) followed by
// {"result":2}.
//   hs_script_floor <keyword> <answer text> [<keyword> <answer text> ...]
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "base/codepage.h"

using nlohmann::json;

namespace {

// A text as JSON: quotes and backslashes escaped, control characters as \u00XX.
void append_text(std::string& out, const std::string& utf8) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) return 2;
  std::unordered_map<hs::Gbk, hs::Gbk> answers;
  for (int i = 1; i + 1 < argc; i += 2) answers[hs::utf8_to_gbk(argv[i])] = hs::utf8_to_gbk(argv[i + 1]);
  static const char* const kTexts[] = {"robot", "source", "actor", "target", "message", "extra"};
  std::string pending, out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      json line = json::parse(pending.data() + start, pending.data() + nl, nullptr, false);
      if (line.is_discarded() || !line.contains("event")) continue;
      const json& ev = line["event"];
      hs::Gbk texts[6];
      for (int i = 0; i < 6; ++i) {
        auto it = ev.find(kTexts[i]);
        if (it != ev.end() && it->is_string())
          texts[i] = hs::utf8_to_gbk(it->get_ref<const std::string&>());
      }
      if (auto hit = answers.find(texts[4]); hit != answers.end()) {
        out = "{\"api\":\"Api_SendMsg\",\"args\":[";
        append_text(out, hs::gbk_to_utf8(texts[0]));
        out += ",2,0,";
        append_text(out, hs::gbk_to_utf8(texts[1]));
        out += ',';
        append_text(out, hs::gbk_to_utf8(texts[2]));
        out += ',';
        append_text(out, hs::gbk_to_utf8(hit->second));
        out += "]}\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        out = "{\"result\":2}\n";
      } else {
        out = "{\"result\":1}\n";
      }
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
    }
    pending.erase(0, start);
  }
  return 0;
}
