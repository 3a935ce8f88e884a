// The INI store over arbitrary file bytes, then one write or removal. Properties: every
// listed section and key reads; a written value reads back as the store defines it (line
// breaks as "\\n", then trimmed and unquoted) through the store that wrote it and through
// a fresh one; every other key keeps its value; a removed key or section is gone.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "base/ini_file.h"
#include "fuzz_support.h"

using hs::Gbk;
using hs::GbkView;
using hs::IniStore;

namespace {

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path file = [] {
    auto dir =
        std::filesystem::temp_directory_path() / ("hs-fuzz-ini-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / "f.ini";
  }();
  return file;
}

bool blank(char c) { return static_cast<unsigned char>(c) <= 32; }
GbkView trim(GbkView s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
// ASCII case folding of every byte: equal under the store's folding implies equal here.
std::string lower(GbkView s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What reading gives after writing `value`.
Gbk as_read_back(GbkView value) {
  Gbk line;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' || value[i] == '\n') {
      if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      line += "\\n";
    } else {
      line += value[i];
    }
  }
  GbkView v = trim(line);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return Gbk(v);
}

using Values = std::map<std::pair<Gbk, Gbk>, Gbk>;  // (section, key) as listed -> value

Values every_value(IniStore& ini, const std::filesystem::path& file) {
  Values values;
  for (const Gbk& s : ini.sections(file)) {
    for (const Gbk& k : ini.keys(file, s)) {
      HS_FUZZ_CHECK(ini.has_key(file, s, k), "a listed key is not present");
      values.emplace(std::make_pair(s, k), ini.read(file, s, k, "\x01missing"));
    }
  }
  return values;
}

// Whether the header of `section` ends at its own "]" (not taken as a GBK trail byte).
bool header_closes(GbkView section) {
  const Gbk header = "[" + Gbk(section) + "]";
  size_t i = 0, last = 0;
  while (i < header.size()) {
    const unsigned char c = static_cast<unsigned char>(header[i]);
    const unsigned char t = i + 1 < header.size() ? static_cast<unsigned char>(header[i + 1]) : 0;
    if (header[i] == ']') last = i;
    i += (c >= 0x81 && c <= 0xFE && t >= 0x40 && t <= 0xFE && t != 0x7F) ? 2 : 1;
  }
  return last == header.size() - 1;
}

// Names the store refuses to write, as they would read back as something else.
bool writable(GbkView section, GbkView key) {
  auto breaks = [](GbkView t) { return t.find_first_of("\r\n") != GbkView::npos; };
  return !breaks(section) && !breaks(key) && key.find('=') == GbkView::npos && key.front() != '[' &&
         key.front() != ';' && header_closes(section);
}

bool same_name(GbkView a, GbkView b) { return lower(trim(a)) == lower(trim(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  const uint8_t action = in.byte() % 3;
  const Gbk section(in.piece()), key(in.piece()), value(in.piece());
  const std::string bytes(in.rest());
  const auto& file = scratch_file();
  {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  hs::PosixFiles files;
  IniStore ini{files};
  const Values before = every_value(ini, file);
  ini.section_values(file, key);
  const Gbk old = ini.read(file, section, key, "\x01missing");

  if (action == 0) {
    ini.write(file, section, key, value);
  } else if (action == 1) {
    ini.remove_key(file, section, key);
  } else {
    ini.remove_section(file, section);
  }

  IniStore fresh{files};
  const Values after = every_value(ini, file);
  HS_FUZZ_CHECK(after == every_value(fresh, file),
                "the writing store and a fresh one read differently");
  for (const auto& [name, old_value] : before) {
    const bool target =
        same_name(name.first, section) && (action == 2 || same_name(name.second, key));
    if (target) continue;
    auto it = after.find(name);
    // A key of a section listed twice may be listed under the other spelling afterwards.
    Gbk now =
        it != after.end() ? it->second : ini.read(file, name.first, name.second, "\x01missing");
    HS_FUZZ_CHECK(now == old_value, "another key changed its value");
  }

  const Gbk read_back = ini.read(file, section, key, "\x01missing");
  HS_FUZZ_CHECK(read_back == fresh.read(file, section, key, "\x01missing"),
                "the two stores disagree");
  const GbkView s = trim(section), k = trim(key);
  if (s.empty() || k.empty()) return 0;  // no such entry: reads give "", writes do nothing
  if (action == 0 && writable(s, k)) {
    HS_FUZZ_CHECK(read_back == as_read_back(value), "a written value does not read back");
  } else if (action == 0) {
    HS_FUZZ_CHECK(read_back == old, "a refused write changed the value");
  } else if (action == 1) {
    HS_FUZZ_CHECK(!ini.has_key(file, s, k), "a removed key is still there");
  } else {
    HS_FUZZ_CHECK(ini.keys(file, s).empty(), "a removed section still has keys");
  }
  return 0;
}
