#include "base/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "base/text.h"

namespace hs {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr size_t kMaxCachedFiles = 64;
constexpr long long kTimestampSlackNs = 100'000'000;  // well above any file-time tick

long long now_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool blank(char c) { return static_cast<unsigned char>(c) <= 32; }

GbkView trim(GbkView s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Names compare without regard to ASCII case; GBK characters compare as they are.
std::string fold(GbkView s) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    size_t n = char_length(out, i);
    if (n == 1 && out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    i += n;
  }
  return out;
}

// Last position of the ASCII byte `c` at a character start, or kNone.
size_t find_last_char(GbkView s, char c) {
  size_t found = kNone;
  for (size_t i = 0; i < s.size(); i += char_length(s, i))
    if (s[i] == c) found = i;
  return found;
}

Gbk unquote(GbkView v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return Gbk(v);
}

enum class Kind { kOther, kSection, kKey };

struct Line {
  std::string raw;     // the line without its ending
  std::string ending;  // "\r\n", "\n" or "" (last line without a break)
  Kind kind = Kind::kOther;
  std::string name;    // section or key name as written (trimmed)
  Gbk value;           // key value, trimmed and unquoted
};

struct Section {
  std::string name;                             // as first written
  std::vector<size_t> headers;                  // header lines, in file order
  std::unordered_map<std::string, size_t> keys; // folded key -> first key line
  std::vector<size_t> key_order;                // first key lines, in file order
};

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0, ctime_ns = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

struct Parsed {
  Identity id;
  // Loaded so soon after the file's last change that a further change within the
  // same timestamp tick could go unseen: such a parse is not reused.
  bool racy = true;
  std::vector<Line> lines;
  std::vector<Section> sections;  // by first occurrence
  std::unordered_map<std::string, size_t> by_name;

  const Section* find(GbkView section) const {
    auto it = by_name.find(fold(section));
    return it == by_name.end() ? nullptr : &sections[it->second];
  }
  const Line* find_key(GbkView section, GbkView key) const {
    const Section* s = find(section);
    if (!s) return nullptr;
    auto it = s->keys.find(fold(key));
    return it == s->keys.end() ? nullptr : &lines[it->second];
  }

  // Classifies every line and builds the lookup tables. Duplicate sections are
  // one section: their keys are looked up in file order, first match winning.
  void index() {
    sections.clear();
    by_name.clear();
    size_t current = kNone;
    for (size_t i = 0; i < lines.size(); ++i) {
      Line& l = lines[i];
      l.kind = Kind::kOther;
      l.name.clear();
      l.value.clear();
      GbkView t = l.raw;
      if (i == 0 && t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);  // a UTF-8 mark
      t = trim(t);
      if (t.empty() || t.front() == ';') continue;
      if (t.front() == '[') {
        size_t close = find_last_char(t, ']');
        if (close != kNone) {
          l.kind = Kind::kSection;
          l.name = Gbk(trim(t.substr(1, close - 1)));
          std::string folded = fold(l.name);
          auto [it, added] = by_name.try_emplace(folded, sections.size());
          if (added) sections.push_back(Section{l.name, {}, {}, {}});
          current = it->second;
          sections[current].headers.push_back(i);
          continue;
        }
      }
      size_t eq = t.find('=');  // "=" is below every GBK trail byte
      if (eq == GbkView::npos || current == kNone) continue;
      GbkView name = trim(t.substr(0, eq));
      if (name.empty()) continue;
      l.kind = Kind::kKey;
      l.name = Gbk(name);
      l.value = unquote(trim(t.substr(eq + 1)));
      auto [it, added] = sections[current].keys.try_emplace(fold(name), i);
      if (added) sections[current].key_order.push_back(i);
    }
  }

  std::string serialize() const {
    size_t total = 0;
    for (const Line& l : lines) total += l.raw.size() + l.ending.size();
    std::string out;
    out.reserve(total);
    for (const Line& l : lines) out.append(l.raw).append(l.ending);
    return out;
  }
};

void split_lines(const std::string& text, std::vector<Line>& lines) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    Line l;
    if (nl == std::string::npos) {
      l.raw = text.substr(pos);
      pos = text.size();
    } else {
      size_t end = nl;
      l.ending = "\n";
      if (end > pos && text[end - 1] == '\r') {
        --end;
        l.ending = "\r\n";
      }
      l.raw = text.substr(pos, end - pos);
      pos = nl + 1;
    }
    lines.push_back(std::move(l));
  }
}

bool read_whole(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// A value is stored on one line: each line break becomes the host line break "\\n".
Gbk one_line(GbkView value) {
  Gbk out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool has_line_break(GbkView s) { return s.find_first_of("\r\n") != GbkView::npos; }

// Names that would read back as something else are not written.
// The header "[" + s + "]" must end at its own "]": after a lead byte it would be a trail byte.
bool writable_section(GbkView s) {
  if (s.empty() || has_line_break(s)) return false;
  const Gbk header = "[" + Gbk(s) + "]";
  return find_last_char(header, ']') == header.size() - 1;
}
bool writable_key(GbkView k) {
  return !k.empty() && !has_line_break(k) && k.find('=') == GbkView::npos && k.front() != '[' &&
         k.front() != ';';
}

}  // namespace

struct IniStore::Impl {
  explicit Impl(Files& f) : files(f) {}
  Files& files;
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const Parsed>> cache;
  size_t parses = 0;

  // The file as it is now: the cached parse while the file's identity is unchanged,
  // otherwise a fresh one. A missing or unreadable file is an empty file.
  std::shared_ptr<const Parsed> load(const std::filesystem::path& file) {
    const std::string key = file.string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      cache.erase(key);
      return std::make_shared<Parsed>();
    }
    auto it = cache.find(key);
    if (it != cache.end() && !it->second->racy && it->second->id == identity_of(st)) return it->second;

    auto parsed = std::make_shared<Parsed>();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      cache.erase(key);
      return parsed;
    }
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && read_whole(fd, text);
    ::close(fd);
    if (!ok) {
      cache.erase(key);
      return std::make_shared<Parsed>();
    }
    parsed->id = identity_of(st);
    parsed->racy = now_ns() - parsed->id.mtime_ns < kTimestampSlackNs;
    split_lines(text, parsed->lines);
    parsed->index();
    ++parses;
    remember(key, parsed);
    return parsed;
  }

  void remember(const std::string& key, std::shared_ptr<const Parsed> parsed) {
    if (cache.size() >= kMaxCachedFiles && !cache.count(key)) cache.clear();
    cache[key] = std::move(parsed);
  }

  // Writes the edited lines back and keeps them as the cached state of the file.
  FileStatus store(const std::filesystem::path& file, std::shared_ptr<Parsed> edited) {
    const std::string key = file.string();
    FileStatus written = files.replace(file, edited->serialize());
    if (!written) {
      cache.erase(key);
      return written;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      cache.erase(key);
      return written;
    }
    edited->id = identity_of(st);
    edited->racy = true;  // just written: its time stamp is now
    edited->index();
    remember(key, std::move(edited));
    return written;
  }
};

IniStore::IniStore(Files& files) : impl_(std::make_unique<Impl>(files)) {}
IniStore::~IniStore() = default;

Gbk IniStore::read(const std::filesystem::path& file, GbkView section, GbkView key, GbkView def) {
  section = trim(section);
  key = trim(key);
  if (file.empty() || section.empty() || key.empty()) return {};
  std::lock_guard lock(impl_->mu);
  auto parsed = impl_->load(file);
  const Line* line = parsed->find_key(section, key);
  return line ? line->value : Gbk(def);
}

bool IniStore::has_key(const std::filesystem::path& file, GbkView section, GbkView key) {
  section = trim(section);
  key = trim(key);
  if (file.empty() || section.empty() || key.empty()) return false;
  std::lock_guard lock(impl_->mu);
  return impl_->load(file)->find_key(section, key) != nullptr;
}

FileStatus IniStore::write(const std::filesystem::path& file, GbkView section, GbkView key, GbkView value) {
  section = trim(section);
  key = trim(key);
  if (file.empty() || !writable_section(section) || !writable_key(key)) return {};
  const Gbk stored = one_line(value);
  std::lock_guard lock(impl_->mu);
  auto edited = std::make_shared<Parsed>(*impl_->load(file));
  auto& lines = edited->lines;

  if (const Section* s = edited->find(section)) {
    auto it = s->keys.find(fold(key));
    if (it != s->keys.end()) {
      Line& l = lines[it->second];
      if (l.value == stored && l.raw == l.name + "=" + stored) return {};  // already so
      l.raw = l.name + "=" + stored;
    } else {
      // After the last non-blank line of the section's first occurrence.
      size_t at = s->headers.front();
      for (size_t i = at + 1; i < lines.size() && lines[i].kind != Kind::kSection; ++i)
        if (!trim(lines[i].raw).empty()) at = i;
      if (lines[at].ending.empty()) lines[at].ending = "\r\n";
      Line l;
      l.raw = Gbk(key) + "=" + stored;
      l.ending = "\r\n";
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(l));
    }
  } else {
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = "\r\n";
    Line header;
    header.raw = "[" + Gbk(section) + "]";
    header.ending = "\r\n";
    Line l;
    l.raw = Gbk(key) + "=" + stored;
    l.ending = "\r\n";
    lines.push_back(std::move(header));
    lines.push_back(std::move(l));
  }
  return impl_->store(file, std::move(edited));
}

FileStatus IniStore::remove_key(const std::filesystem::path& file, GbkView section, GbkView key) {
  section = trim(section);
  key = trim(key);
  if (file.empty() || section.empty() || key.empty()) return {};
  std::lock_guard lock(impl_->mu);
  auto parsed = impl_->load(file);
  if (!parsed->find_key(section, key)) return {};
  auto edited = std::make_shared<Parsed>();
  const std::string fs = fold(section), fk = fold(key);
  bool inside = false;
  for (const Line& l : parsed->lines) {
    if (l.kind == Kind::kSection) inside = fold(l.name) == fs;
    if (inside && l.kind == Kind::kKey && fold(l.name) == fk) continue;  // every occurrence
    edited->lines.push_back(l);
  }
  return impl_->store(file, std::move(edited));
}

FileStatus IniStore::remove_section(const std::filesystem::path& file, GbkView section) {
  section = trim(section);
  if (file.empty() || section.empty()) return {};
  std::lock_guard lock(impl_->mu);
  auto parsed = impl_->load(file);
  if (!parsed->find(section)) return {};
  auto edited = std::make_shared<Parsed>();
  const std::string fs = fold(section);
  bool inside = false;
  for (const Line& l : parsed->lines) {
    if (l.kind == Kind::kSection) inside = fold(l.name) == fs;
    if (!inside) edited->lines.push_back(l);
  }
  if (!edited->lines.empty() && edited->lines.back().ending.empty()) edited->lines.back().ending = "\r\n";
  return impl_->store(file, std::move(edited));
}

size_t IniStore::parse_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->parses;
}

std::vector<Gbk> IniStore::sections(const std::filesystem::path& file) {
  std::vector<Gbk> names;
  if (file.empty()) return names;
  std::lock_guard lock(impl_->mu);
  auto parsed = impl_->load(file);
  for (const Section& s : parsed->sections)
    if (!s.name.empty()) names.push_back(s.name);
  return names;
}

std::vector<Gbk> IniStore::keys(const std::filesystem::path& file, GbkView section) {
  std::vector<Gbk> names;
  section = trim(section);
  if (file.empty() || section.empty()) return names;
  std::lock_guard lock(impl_->mu);
  auto parsed = impl_->load(file);
  if (const Section* s = parsed->find(section))
    for (size_t i : s->key_order) names.push_back(parsed->lines[i].name);
  return names;
}

std::vector<std::pair<Gbk, Gbk>> IniStore::section_values(const std::filesystem::path& file, GbkView key) {
  std::vector<std::pair<Gbk, Gbk>> out;
  key = trim(key);
  if (file.empty() || key.empty()) return out;
  std::lock_guard lock(impl_->mu);
  auto parsed = impl_->load(file);
  const std::string folded = fold(key);
  for (const Section& s : parsed->sections) {
    if (s.name.empty()) continue;
    auto it = s.keys.find(folded);
    out.emplace_back(s.name, it == s.keys.end() ? Gbk() : parsed->lines[it->second].value);
  }
  return out;
}

}  // namespace hs
