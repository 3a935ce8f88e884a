// The floor the script host is measured against: only the work every event line needs
// whatever the plug-in does. Reads a JSON event line, parses it with the host's JSON
// library, converts its texts to GBK and writes the answer: {"result":1}, or for the
// message given as the first argument an Api_SendMsg line carrying the second argument
// (converted to GBK and back, as a reply text is) followed by {"result":2}.
//   hs_script_floor <message that is answered> <answer text>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/codepage.h"

using nlohmann::json;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const hs::Gbk keyword = hs::utf8_to_gbk(argv[1]);
  const hs::Gbk reply = hs::utf8_to_gbk(argv[2]);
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
      if (texts[4] == keyword) {
        json call = {
            {"api", "Api_SendMsg"},
            {"args", json::array({hs::gbk_to_utf8(texts[0]), 2, 0, hs::gbk_to_utf8(texts[1]),
                                  hs::gbk_to_utf8(texts[2]), hs::gbk_to_utf8(reply)})}};
        out = call.dump() + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        out = json{{"result", 2}}.dump() + "\n";
      } else {
        out = json{{"result", 1}}.dump() + "\n";
      }
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
    }
    pending.erase(0, start);
  }
  return 0;
}
