#include "base/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "base/folder_notices.h"
#include "base/text.h"

namespace hs {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr size_t kMaxCachedFiles = 64;
constexpr long long kTimestampSlackNs = 100'000'000;  // well above any file-time tick
// A watched file is checked again after this long even without a notice.
constexpr long long kRecheckNs = 1'000'000'000;

long long now_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

long long mono_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool blank(char c) { return static_cast<unsigned char>(c) <= 32; }

GbkView trim(GbkView s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Names compare without regard to ASCII case (A-Z at a character start); GBK
// characters compare as they are.
bool fold_equal(GbkView a, GbkView b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case, without walking the characters
  for (size_t i = 0; i < a.size();) {
    size_t n = gbk_char_length(a, i);
    if (n != gbk_char_length(b, i)) return false;
    if (n == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    i += n;
  }
  return true;
}

uint32_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

// FNV-1a of the bytes as they stand, and of the name as fold_equal compares it.
uint32_t exact_hash(GbkView s) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return mix(h);
}
uint32_t fold_hash(GbkView s) {
  // Without a byte in A-Z nothing folds: the hash of the bytes as they stand (the usual
  // name, digits or GBK characters), without walking the characters.
  bool upper = false;
  for (char c : s) upper |= c >= 'A' && c <= 'Z';
  if (!upper) return exact_hash(s);
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < s.size();) {
    size_t n = gbk_char_length(s, i);
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (n == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    i += n;
  }
  return mix(h);
}

// Last position of the ASCII byte `c` at a character start, or kNone.
size_t find_last_char(GbkView s, char c) {
  size_t found = kNone;
  for (size_t i = 0; i < s.size(); i += gbk_char_length(s, i))
    if (s[i] == c) found = i;
  return found;
}

// The value without a pair of matching quotes around it.
GbkView unquote(GbkView v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

enum class Kind : uint8_t { kOther, kSection, kKey };

constexpr const char* kEndings[] = {"", "\n", "\r\n"};
constexpr uint8_t kNoEnding = 0, kLf = 1, kCrLf = 2;

// One line as offsets into the file's text: 32 bytes whatever the line holds.
struct Line {
  uint64_t begin = 0;   // offset of the line in the text
  uint32_t length = 0;  // the line without its ending
  uint8_t ending = kNoEnding;
  Kind kind = Kind::kOther;
  uint32_t name_at = 0, name_len = 0;    // section or key name (trimmed), from begin
  uint32_t value_at = 0, value_len = 0;  // key value, trimmed and unquoted, from begin
  uint64_t end() const { return begin + length + (ending == kCrLf ? 2 : ending); }
};

// An open-addressed table of ids (sections, or keys of one section) by the hash of a
// name; the caller compares the names, so the table holds 8 bytes a slot only.
class NameIndex {
 public:
  void clear() {
    slots_.clear();
    used_ = 0;
  }
  void reserve(size_t n) {
    size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want > slots_.size()) rehash(want);
  }
  void insert(uint32_t id, uint32_t hash) {
    if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    place(id, hash);
    ++used_;
  }
  // Every id becomes new_id[id]; an id mapped to kNone leaves the table. The stored
  // hashes are placed again, no name is hashed.
  void remap(const std::vector<uint32_t>& new_id) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size(), Slot{});
    used_ = 0;
    for (const Slot& s : old) {
      if (s.id == 0 || new_id[s.id - 1] == kNoId) continue;
      place(new_id[s.id - 1], s.hash);
      ++used_;
    }
  }
  static constexpr uint32_t kNoId = UINT32_MAX;

  template <typename Same>
  size_t find(uint32_t hash, Same same) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == 0) return kNone;
      if (s.hash == hash && same(s.id - 1)) return s.id - 1;
    }
  }

 private:
  struct Slot {
    uint32_t id = 0;  // id + 1; 0 is an empty slot
    uint32_t hash = 0;
  };
  void place(uint32_t id, uint32_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].id != 0) i = (i + 1) & mask;
    slots_[i] = {id + 1, hash};
  }
  void rehash(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    for (const Slot& s : old)
      if (s.id != 0) place(s.id - 1, s.hash);
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Sections with more keys than this get a key table; smaller ones are searched in order.
constexpr size_t kKeyTableFrom = 8;

struct Section {
  uint32_t header = 0;                   // header line of the first occurrence
  std::vector<uint32_t> keys;            // first line of each key, in file order
  std::unique_ptr<NameIndex> key_table;  // positions in `keys`, for big sections
};

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0, ctime_ns = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const FileStamp& s) {
  return {static_cast<dev_t>(s.device), static_cast<ino_t>(s.inode), static_cast<off_t>(s.size),
          s.mtime_ns, s.ctime_ns};
}

Identity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Files this large are not read (line offsets are 32-bit within a line): reads give
// the defaults and writes are refused, so nothing of them is lost.
constexpr off_t kMaxFileSize = 0xFFFFFFFFLL;

struct Parsed {
  Identity id;
  uint64_t version = 0;  // a new number for every new content (IniStore::version)
  bool exists = false;   // a regular file was read
  bool writable = true;  // false for a file that is there but could not be read
  // Loaded so soon after the file's last change that a further change within the
  // same timestamp tick could go unseen: confirmed against the bytes at the next check.
  bool racy = true;
  uint64_t checked_epoch = 0;
  // The file's folder is watched for changes: inside events no check is needed until
  // the watch reports one (or kRecheckNs passed).
  bool watched = false;
  long long checked_at = 0;  // monotonic time of the last check
  std::string text;
  std::vector<Line> lines;
  std::vector<Section> sections;  // by first occurrence
  NameIndex by_fold;              // sections by folded name
  NameIndex by_exact;             // sections by name as first written
  size_t named = 0;               // sections with a non-empty name
  size_t unnamed_at = kNone;      // the section "[]", when there is one

  GbkView raw(const Line& l) const { return GbkView(text).substr(l.begin, l.length); }
  GbkView name(const Line& l) const {
    return GbkView(text).substr(l.begin + l.name_at, l.name_len);
  }
  GbkView value(const Line& l) const {
    return GbkView(text).substr(l.begin + l.value_at, l.value_len);
  }
  GbkView section_name(const Section& s) const { return name(lines[s.header]); }

  const Section* find(GbkView section) const {
    size_t i = by_fold.find(fold_hash(section), [&](uint32_t id) {
      return fold_equal(section_name(sections[id]), section);
    });
    return i == kNone ? nullptr : &sections[i];
  }
  const Section* find_exact(GbkView section) const {
    size_t i = by_exact.find(exact_hash(section),
                             [&](uint32_t id) { return section_name(sections[id]) == section; });
    return i == kNone ? nullptr : &sections[i];
  }
  // Position in s.keys of `key`, or kNone.
  size_t key_position(const Section& s, GbkView key) const {
    if (s.key_table)
      return s.key_table->find(fold_hash(key),
                               [&](uint32_t k) { return fold_equal(name(lines[s.keys[k]]), key); });
    for (size_t k = 0; k < s.keys.size(); ++k)
      if (fold_equal(name(lines[s.keys[k]]), key)) return k;
    return kNone;
  }
  const Line* find_key(const Section& s, GbkView key) const {
    size_t k = key_position(s, key);
    return k == kNone ? nullptr : &lines[s.keys[k]];
  }
  const Line* find_key(GbkView section, GbkView key) const {
    const Section* s = find(section);
    return s ? find_key(*s, key) : nullptr;
  }
  // The index-th section with a name, in file order.
  const Section* named_section(size_t index) const {
    if (index >= named) return nullptr;
    if (unnamed_at != kNone && index >= unnamed_at) ++index;
    return &sections[index];
  }

  // Sets the kind, name and value of line `i` from its bytes. A key line is only a key
  // inside a section; `in_section` says whether one has begun.
  void classify(size_t i, bool in_section) {
    Line& l = lines[i];
    l.kind = Kind::kOther;
    l.name_at = l.name_len = l.value_at = l.value_len = 0;
    GbkView r = raw(l);
    GbkView t = r;
    if (l.begin == 0 && t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);  // a UTF-8 mark
    t = trim(t);
    if (t.empty() || t.front() == ';') return;
    auto at = [&](GbkView part) { return static_cast<uint32_t>(part.data() - r.data()); };
    if (t.front() == '[') {
      size_t close = find_last_char(t, ']');
      if (close != kNone) {
        GbkView n = trim(t.substr(1, close - 1));
        l.kind = Kind::kSection;
        l.name_at = n.empty() ? 0 : at(n);
        l.name_len = static_cast<uint32_t>(n.size());
        return;
      }
    }
    size_t eq = t.find('=');  // "=" is below every GBK trail byte
    if (eq == GbkView::npos || !in_section) return;
    GbkView n = trim(t.substr(0, eq));
    if (n.empty()) return;
    GbkView v = unquote(trim(t.substr(eq + 1)));
    l.kind = Kind::kKey;
    l.name_at = at(n);
    l.name_len = static_cast<uint32_t>(n.size());
    l.value_at = v.empty() ? 0 : at(v);
    l.value_len = static_cast<uint32_t>(v.size());
  }

  void build_key_table(Section& s) const {
    if (s.keys.size() <= kKeyTableFrom) {
      s.key_table.reset();
      return;
    }
    s.key_table = std::make_unique<NameIndex>();
    s.key_table->reserve(s.keys.size());
    for (size_t k = 0; k < s.keys.size(); ++k)
      s.key_table->insert(static_cast<uint32_t>(k), fold_hash(name(lines[s.keys[k]])));
  }

  // A new section at the end of `sections`, in both tables.
  void add_section(uint32_t header) {
    const uint32_t id = static_cast<uint32_t>(sections.size());
    sections.push_back(Section{header, {}, {}});
    GbkView n = name(lines[header]);
    by_fold.insert(id, fold_hash(n));
    by_exact.insert(id, exact_hash(n));
    if (n.empty())
      unnamed_at = id;
    else
      ++named;
  }

  // Splits `text` into lines, classifies every line and builds the look-up tables.
  // Duplicate sections are one section: their keys are looked up in file order,
  // first match winning.
  void index() {
    clear_index();
    lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    IndexCursor at;
    index_lines(at, text.size(), true);
    sections.shrink_to_fit();
  }

  void clear_index() {
    lines.clear();
    sections.clear();
    by_fold.clear();
    by_exact.clear();
    named = 0;
    unnamed_at = kNone;
  }

  // Where an index made in steps stands: the next line's offset, and the section it is in.
  struct IndexCursor {
    size_t pos = 0;
    size_t current = kNone;
  };

  // Indexes the lines from `at` on that end before `upto` (a last line without a line
  // break only when `last`), as index() does; the text after them may still grow.
  void index_lines(IndexCursor& at, size_t upto, bool last) {
    upto = std::min(upto, text.size());
    while (at.pos < upto) {
      const size_t nl = text.find('\n', at.pos);
      Line l;
      l.begin = at.pos;
      if (nl == std::string::npos || nl >= upto) {
        if (!last || nl < text.size()) return;  // the line is not whole yet
        l.length = static_cast<uint32_t>(text.size() - at.pos);
        at.pos = text.size();
      } else {
        size_t end = nl;
        l.ending = kLf;
        if (end > at.pos && text[end - 1] == '\r') {
          --end;
          l.ending = kCrLf;
        }
        l.length = static_cast<uint32_t>(end - at.pos);
        at.pos = nl + 1;
      }
      lines.push_back(l);
      const size_t i = lines.size() - 1;
      classify(i, at.current != kNone);
      const Line& c = lines[i];
      if (c.kind == Kind::kSection) {
        GbkView n = name(c);
        at.current = by_fold.find(
            fold_hash(n), [&](uint32_t id) { return fold_equal(section_name(sections[id]), n); });
        if (at.current == kNone) {
          at.current = sections.size();
          add_section(static_cast<uint32_t>(i));
        }
      } else if (c.kind == Kind::kKey) {
        Section& s = sections[at.current];
        if (key_position(s, name(c)) == kNone) {
          s.keys.push_back(static_cast<uint32_t>(i));
          if (s.keys.size() == kKeyTableFrom + 1)
            build_key_table(s);
          else if (s.key_table)
            s.key_table->insert(static_cast<uint32_t>(s.keys.size() - 1), fold_hash(name(c)));
        }
      }
    }
  }

  // The edits below change the text and keep every table current, as a new parse of
  // the new text would leave them.

  // Line `i` (a key line) becomes `raw`.
  void replace_key_line(size_t i, std::string text_after, GbkView new_raw) {
    Line& l = lines[i];
    const int64_t delta = static_cast<int64_t>(new_raw.size()) - static_cast<int64_t>(l.length);
    text = std::move(text_after);
    l.length = static_cast<uint32_t>(new_raw.size());
    classify(i, true);
    for (size_t j = i + 1; j < lines.size(); ++j) lines[j].begin += delta;
  }

  // A key line inserted after line `at` of section `s` (the text already holds it;
  // `closed` says whether line `at` got the line break it lacked).
  void insert_key_line(Section& s, size_t at, std::string text_after, uint32_t length,
                       bool closed) {
    text = std::move(text_after);
    if (closed) lines[at].ending = kCrLf;
    Line l;
    l.begin = lines[at].end();
    l.length = length;
    l.ending = kCrLf;
    const uint64_t added = l.end() - l.begin + (closed ? 2 : 0);
    for (size_t j = at + 1; j < lines.size(); ++j) lines[j].begin += added;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, l);
    const uint32_t line = static_cast<uint32_t>(at + 1);
    for (Section& other : sections) {
      if (other.header >= line) ++other.header;
      for (uint32_t& k : other.keys)
        if (k >= line) ++k;
    }
    classify(line, true);
    auto pos = std::lower_bound(s.keys.begin(), s.keys.end(), line);
    s.keys.insert(pos, line);
    build_key_table(s);
  }

  // A section with one key appended at the end (the text already holds them).
  void append_section(std::string text_after, uint32_t header_length, uint32_t key_length,
                      bool closed) {
    text = std::move(text_after);
    if (closed) lines.back().ending = kCrLf;
    Line h;
    h.begin = lines.empty() ? 0 : lines.back().end();
    h.length = header_length;
    h.ending = kCrLf;
    Line k;
    k.begin = h.end();
    k.length = key_length;
    k.ending = kCrLf;
    lines.push_back(h);
    lines.push_back(k);
    const size_t header = lines.size() - 2;
    classify(header, true);
    classify(header + 1, true);
    add_section(static_cast<uint32_t>(header));
    sections.back().keys.push_back(static_cast<uint32_t>(header + 1));
  }
};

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

namespace {

// What apply() leaves of each section it names, in the order first named.
struct SectionPlan {
  Gbk section;
  bool removed = false;
  std::vector<std::pair<Gbk, Gbk>> writes;  // key, stored value; after the last removal
  bool written = false;  // ever, removed since or not
  Gbk header;            // the name a section appended at the end gets: its first write's
  size_t since = 0;      // and the place of that write among the changes (the order at the end)
};

std::vector<SectionPlan> plan_sections(std::span<const IniChange> changes) {
  std::vector<SectionPlan> plans;
  auto plan_of = [&](GbkView section) -> SectionPlan& {
    for (SectionPlan& p : plans)
      if (fold_equal(p.section, section)) return p;
    plans.push_back(SectionPlan{Gbk(section), false, {}, false, {}, 0});
    return plans.back();
  };
  for (size_t at = 0; at < changes.size(); ++at) {
    const IniChange& c = changes[at];
    const GbkView section = trim(c.section);
    if (c.kind == IniChange::Kind::kRemoveSection) {
      if (section.empty()) continue;
      SectionPlan& p = plan_of(section);
      p.removed = true;
      p.writes.clear();
      continue;
    }
    const GbkView key = trim(c.key);
    if (!writable_section(section) || !writable_key(key)) continue;
    SectionPlan& p = plan_of(section);
    p.written = true;
    if (p.writes.empty()) {
      p.header = Gbk(section);
      p.since = at;
    }
    const Gbk stored = one_line(c.value);
    auto same = std::find_if(p.writes.begin(), p.writes.end(),
                             [&](const auto& w) { return fold_equal(w.first, key); });
    if (same != p.writes.end())
      same->second = stored;
    else
      p.writes.emplace_back(Gbk(key), stored);
  }
  return plans;
}

// The changes as edits of the kept lines: lines of removed sections dropped, key lines
// replaced, new keys after the last non-blank line of a section's first occurrence;
// then new sections at the end.
struct LinePlan {
  std::vector<SectionPlan> plans;
  std::vector<uint8_t> drop_section;                   // by section id
  std::unordered_map<size_t, Gbk> replaced;            // line -> new raw line
  std::unordered_map<size_t, std::vector<Gbk>> after;  // line -> new lines after it
  std::vector<size_t> appended;                        // plans appended at the end
  // A write that added a section at the end gave the file's last line its line break,
  // and a later removal of that section leaves it.
  bool closes = false;
  bool dropped = false;
  // The section of each first header, without a look-up; a repeated header is looked up.
  std::vector<uint32_t> first_header_of;
};

// False: nothing to change.
bool plan_lines(const Parsed& kept, std::vector<SectionPlan> plans, LinePlan& out) {
  out = LinePlan{};
  out.plans = std::move(plans);
  out.drop_section.assign(kept.sections.size(), 0);
  bool changed = false;
  for (size_t pi = 0; pi < out.plans.size(); ++pi) {
    const SectionPlan& p = out.plans[pi];
    const Section* found = kept.find(p.section);
    out.closes = out.closes || (!found && p.written);
    if (found && p.removed) {
      out.drop_section[static_cast<size_t>(found - kept.sections.data())] = 1;
      out.dropped = true;
      changed = true;
    }
    if (!found || p.removed) {
      if (!p.writes.empty()) out.appended.push_back(pi);
      continue;
    }
    size_t last = found->header;
    for (size_t i = last + 1; i < kept.lines.size() && kept.lines[i].kind != Kind::kSection; ++i)
      if (!trim(kept.raw(kept.lines[i])).empty()) last = i;
    for (const auto& [key, value] : p.writes) {
      if (const Line* l = kept.find_key(*found, key)) {
        const Gbk raw = Gbk(kept.name(*l)) + "=" + value;
        if (kept.value(*l) == value && kept.raw(*l) == raw) continue;
        out.replaced[static_cast<size_t>(l - kept.lines.data())] = raw;
      } else {
        out.after[last].push_back(key + "=" + value);
      }
      changed = true;
    }
  }
  if (!changed && out.appended.empty() && !out.closes) return false;
  std::stable_sort(out.appended.begin(), out.appended.end(), [&](size_t a, size_t b) {
    return out.plans[a].since < out.plans[b].since;
  });
  out.first_header_of.assign(kept.lines.size(), NameIndex::kNoId);
  for (size_t id = 0; id < kept.sections.size(); ++id)
    out.first_header_of[kept.sections[id].header] = static_cast<uint32_t>(id);
  return true;
}

// Walks the kept lines with a LinePlan, telling a sink what the new text holds:
// mark(i) (kept line i goes on), copy(line) (its bytes as they are), emit(raw, ending)
// (a new or replaced line), close_last() (the last line gets a line break if it has
// none), inserted(section id) before an inserted key, header() and key() before the
// lines of a section appended at the end. Resumable: lines() goes on where it stopped.
class PlanWalk {
 public:
  PlanWalk(const Parsed& kept, const LinePlan& plan) : kept_(kept), plan_(plan) {}
  size_t next() const { return i_; }
  size_t count() const { return kept_.lines.size(); }

  template <typename Sink>
  void lines(size_t upto, Sink& out) {
    upto = std::min(upto, kept_.lines.size());
    for (; i_ < upto; ++i_) {
      const Line& l = kept_.lines[i_];
      if (l.kind == Kind::kSection) {
        if (plan_.first_header_of[i_] != NameIndex::kNoId) {
          section_id_ = plan_.first_header_of[i_];
        } else {
          const Section* s = kept_.find(kept_.name(l));
          section_id_ = s ? static_cast<size_t>(s - kept_.sections.data()) : kNone;
        }
        dropping_ = section_id_ != kNone && plan_.drop_section[section_id_];
      }
      if (dropping_) continue;
      out.mark(i_);
      if (const auto r = plan_.replaced.empty() ? plan_.replaced.end() : plan_.replaced.find(i_);
          r != plan_.replaced.end()) {
        out.emit(r->second, l.ending);
      } else {
        out.copy(l);
      }
      if (const auto a = plan_.after.empty() ? plan_.after.end() : plan_.after.find(i_);
          a != plan_.after.end()) {
        out.close_last();
        for (const Gbk& line : a->second) {
          out.inserted(section_id_);
          out.emit(line, kCrLf);
        }
      }
    }
  }

  // After the last line: as remove_section leaves it, the file still ends with a line
  // break; then the sections appended at the end.
  template <typename Sink>
  void end(Sink& out) {
    if (plan_.dropped || plan_.closes || !plan_.appended.empty()) out.close_last();
    for (size_t pi : plan_.appended) {
      const SectionPlan& p = plan_.plans[pi];
      out.header();
      out.emit("[" + p.header + "]", kCrLf);
      for (const auto& [key, value] : p.writes) {
        out.key();
        out.emit(key + "=" + value, kCrLf);
      }
    }
  }

 private:
  const Parsed& kept_;
  const LinePlan& plan_;
  size_t i_ = 0;
  bool dropping_ = false;
  size_t section_id_ = kNone;
};

// The new text and its lines side by side: kept lines keep their classification (at
// their new offsets), new and replaced ones are classified once the text stands.
struct TrackingSink {
  const Parsed& kept;
  std::string next;
  std::vector<Line> lines;
  std::vector<uint32_t> new_line;
  std::vector<size_t> fresh;                          // lines to classify
  std::vector<std::pair<size_t, uint32_t>> inserted_keys;  // section id, new key line
  std::vector<std::vector<uint32_t>> appended_lines;  // header, then its keys

  void mark(size_t i) { new_line[i] = static_cast<uint32_t>(lines.size()); }
  void copy(const Line& l) {
    Line c = l;
    c.begin = next.size();
    next.append(kept.text, l.begin, l.end() - l.begin);
    lines.push_back(c);
  }
  void emit(GbkView raw, uint8_t ending) {
    Line l;
    l.begin = next.size();
    l.length = static_cast<uint32_t>(raw.size());
    l.ending = ending;
    next.append(raw).append(kEndings[ending]);
    fresh.push_back(lines.size());
    lines.push_back(l);
  }
  void close_last() {
    if (lines.empty() || lines.back().ending != kNoEnding) return;
    lines.back().ending = kCrLf;
    next.append("\r\n");
  }
  void inserted(size_t section_id) {
    inserted_keys.emplace_back(section_id, static_cast<uint32_t>(lines.size()));
  }
  void header() { appended_lines.push_back({static_cast<uint32_t>(lines.size())}); }
  void key() { appended_lines.back().push_back(static_cast<uint32_t>(lines.size())); }
};

// Only the bytes of the new text, piece by piece (a staged replacement).
struct TextSink {
  const Parsed& kept;
  std::string& piece;
  bool& any_line;
  bool& last_open;  // the last line so far has no line break

  void mark(size_t) {}
  void copy(const Line& l) {
    piece.append(kept.text, l.begin, l.end() - l.begin);
    any_line = true;
    last_open = l.ending == kNoEnding;
  }
  void emit(GbkView raw, uint8_t ending) {
    piece.append(raw).append(kEndings[ending]);
    any_line = true;
    last_open = ending == kNoEnding;
  }
  void close_last() {
    if (!any_line || !last_open) return;
    piece.append("\r\n");
    last_open = false;
  }
  void inserted(size_t) {}
  void header() {}
  void key() {}
};

}  // namespace

// Work in steps (load_in_steps, advance_staged) goes by pieces of this size, the budget
// asked after each.
constexpr size_t kLinesPerPiece = 4096;
constexpr size_t kBytesPerPiece = 256 * 1024;
constexpr size_t kReadPiece = 4 * 1024 * 1024;
constexpr size_t kSectionsPerPiece = 16384;
// A staged apply of a file this large is renamed only once its new content's time stamp
// is old enough: a confirmation against its bytes would cost a read of the whole file.
constexpr size_t kSettleFrom = 1024 * 1024;

// A write whose file changed between its read and its rename (a hand edit, another
// store) is made again over the new content, a few times at most.
constexpr int kWriteTries = 4;
constexpr const char* kChangedStep = "changed";

// What a replacement displaced must be the file its edit was made from (the rename
// itself changes that file's ctime, so it is not compared); otherwise it is put back and
// the edit made again.
std::function<FileStatus(const FileStamp&)> displaced_check(const std::filesystem::path& file,
                                                            bool existed, const Identity& from) {
  return [file, existed, from](const FileStamp& displaced) -> FileStatus {
    Identity was = identity_of(displaced);
    was.ctime_ns = from.ctime_ns;
    if (!existed || was != from) return FileError{kChangedStep, file, EAGAIN};
    return {};
  };
}

struct IniStore::Impl {
  explicit Impl(Files& f) : files(f) {}
  Files& files;
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<Parsed>> cache;
  size_t parses = 0;
  size_t checks = 0;
  uint64_t next_version = 1;
  uint64_t epoch = 1;
  int open_events = 0;

  // Change notices of the folders of files read inside events: at most one read of the
  // notice queue an event (none while it signalled nothing) instead of one check a file.
  FolderNotices notices;
  uint64_t drained_epoch = 0;

  void distrust(const std::string& key) {
    auto it = cache.find(key);
    if (it != cache.end()) it->second->watched = false;
  }

  // Reads the notices that came since the last event and forgets what they touch.
  void drain() {
    if (drained_epoch == epoch) return;
    drained_epoch = epoch;
    notices.drain([&](const std::string& key) { distrust(key); },
                  [&] {
                    for (auto& [key, parsed] : cache) parsed->watched = false;
                  });
  }

  // The file as it is now: the kept parse while the file's identity is unchanged (and,
  // inside an event, without a second look once it was checked, unless `for_write`:
  // an edit starts from the file as it is, so a hand edit made meanwhile is kept),
  // otherwise a fresh one. A missing file reads as empty; a file that cannot be read
  // as empty and not writable.
  Parsed& load(const std::filesystem::path& file, bool for_write = false) {
    const std::string& key = file.native();
    auto it = cache.find(key);
    if (it != cache.end() && !for_write && open_events > 0) {
      Parsed& kept = *it->second;
      if (kept.checked_epoch == epoch) return kept;
      if (kept.watched && !kept.racy) {
        drain();
        if (kept.watched && mono_ns() - kept.checked_at < kRecheckNs) {
          kept.checked_epoch = epoch;
          return kept;
        }
      }
    }

    if (cache.size() >= kMaxCachedFiles && it == cache.end()) cache.clear();
    std::unique_ptr<Parsed>& slot = cache[key];
    if (!slot) slot = std::make_unique<Parsed>();
    Parsed& kept = *slot;
    ++checks;
    const bool watchable = open_events > 0 && notices.watch(file, key);
    const long long checked_at = mono_ns();
    struct stat st {};
    int found = ::lstat(file.c_str(), &st);
    const bool link = found == 0 && S_ISLNK(st.st_mode);
    if (link) found = ::stat(file.c_str(), &st);  // the target's changes are not in the notices
    auto checked = [&]() -> Parsed& {
      kept.checked_epoch = epoch;
      kept.watched = watchable && !link;
      kept.checked_at = checked_at;
      return kept;
    };
    if (found != 0 || !S_ISREG(st.st_mode)) {
      if (kept.exists || !kept.writable || !kept.text.empty()) kept = Parsed{};
      kept.racy = false;  // nothing read that a later look could contradict
      return checked();
    }
    const Identity id = identity_of(st);
    const bool same = kept.exists && kept.id == id;
    if (same && !kept.racy) return checked();

    std::string text;
    FileStamp stamp;
    const FileStatus read = files.read_stamped(file, text, stamp, kMaxFileSize);
    if (!read) {
      const bool gone = read.error().code == ENOENT;  // removed since the stat
      kept = Parsed{};
      kept.writable = gone;
      return checked();
    }
    const Identity read_id = identity_of(stamp);
    if (same && read_id == kept.id && text == kept.text) {
      // The bytes confirm the kept parse: no new parse, and no second look once the
      // file's time stamp is old enough.
      kept.racy = now_ns() - read_id.mtime_ns < kTimestampSlackNs;
      return checked();
    }
    kept = Parsed{};
    kept.exists = true;
    kept.id = read_id;
    kept.racy = now_ns() - read_id.mtime_ns < kTimestampSlackNs;
    kept.text = std::move(text);
    kept.index();
    kept.version = next_version++;
    ++parses;
    return checked();
  }

  // Writes `text` as the file's new content. On success `edit` brings the kept parse
  // (`kept`, the one load gave) up to the new text without reading the file again; a
  // kept parse of a missing file is simply built from the text.
  template <typename Edit>
  FileStatus store(const std::filesystem::path& file, Parsed& kept, std::string text, Edit edit) {
    const std::string key = file.string();
    // Just before the rename the file must still be the one the edit was made from;
    // otherwise nothing is replaced and the edit is made again over what is there now.
    ReplaceOptions options;
    const bool existed = kept.exists;
    const Identity from = kept.id;
    options.before_rename = [&]() -> FileStatus {
      struct stat now {};
      const bool there = ::stat(file.c_str(), &now) == 0;
      if (there != existed || (there && identity_of(now) != from))
        return FileError{kChangedStep, file, EAGAIN};
      return {};
    };
    options.displaced = displaced_check(file, existed, from);
    FileStatus written = files.replace_with(
        file, [&text](const std::function<bool(std::string_view)>& write) { return write(text); },
        options);
    if (!written) {
      cache.erase(key);  // `kept` is gone with it: the next read looks at the file
      return written;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      cache.erase(key);
      return written;
    }
    if (kept.exists && !kept.lines.empty()) {
      edit(kept, std::move(text));
    } else {
      kept.text = std::move(text);
      kept.index();
    }
    kept.exists = true;
    kept.writable = true;
    kept.id = identity_of(st);
    kept.version = next_version++;
    kept.racy = true;  // just written: its time stamp is now
    kept.checked_epoch = epoch;
    kept.watched = false;
    return written;
  }

  // A load in steps: the file read piece by piece, confirmed against the kept parse or
  // counted and indexed piece by piece.
  struct Loading {
    enum class Phase { kRead, kConfirm, kCount, kIndex } phase = Phase::kRead;
    std::string key;
    std::unique_ptr<Parsed> fresh;
    size_t counted = 0, newlines = 0, headers = 0;
    Parsed::IndexCursor at;
  };
  std::unique_ptr<Loading> loading;

  // Parses replaced by ones made in steps, freed a piece at a time (a large one has a
  // million sections to free).
  std::vector<std::unique_ptr<Parsed>> graveyard;

  // Frees what the budget allows, a piece of the sections or one large block at a time;
  // true once nothing is left.
  bool bury_some(const Budget& spent) {
    while (!graveyard.empty()) {
      Parsed& old = *graveyard.back();
      if (!old.sections.empty()) {
        old.sections.resize(old.sections.size() -
                            std::min(old.sections.size(), kSectionsPerPiece));
      } else if (old.lines.capacity() > 0) {
        std::vector<Line>().swap(old.lines);
      } else if (old.text.capacity() > std::string().capacity()) {
        std::string().swap(old.text);
      } else {
        graveyard.pop_back();
      }
      if (spent && spent()) return graveyard.empty();
    }
    return true;
  }

  // A staged apply: planned over `source` (the kept parse of the file, version
  // `from_version`, the file at `from_id`), its new content written to `out` and
  // indexed into `fresh` as it is made.
  struct Staged {
    std::filesystem::path file;
    std::string key;
    std::vector<IniChange> changes;
    const Parsed* source = nullptr;
    uint64_t from_version = 0;
    Identity from_id;
    bool from_exists = false;
    LinePlan plan;
    std::unique_ptr<PlanWalk> walk;
    bool ended = false;  // every line of the new content made
    std::unique_ptr<StagedReplacement> out;
    std::unique_ptr<Parsed> fresh;
    Parsed::IndexCursor at;
    bool any_line = false, last_open = false;
    long long last_write_ns = 0;  // wall time of the last piece written
    bool flushed = false;
  };
  std::unique_ptr<Staged> staging;

  // Whether the file is there as `id` says (or missing when `exists` is false).
  static bool file_is(const std::filesystem::path& file, bool exists, const Identity& id) {
    struct stat now {};
    const bool there = ::stat(file.c_str(), &now) == 0;
    return there == exists && (!there || identity_of(now) == id);
  }

  // The kept parse a staged apply was planned over is still the file's.
  bool still_source(const Staged& st) {
    auto it = cache.find(st.key);
    return it != cache.end() && it->second.get() == st.source &&
           st.source->version == st.from_version && file_is(st.file, st.from_exists, st.from_id);
  }

  // Installs a parse made in steps as the file's kept one.
  void install(const std::string& key, std::unique_ptr<Parsed> fresh) {
    if (cache.size() >= kMaxCachedFiles && cache.find(key) == cache.end()) cache.clear();
    fresh->version = next_version++;
    fresh->checked_epoch = epoch;
    fresh->watched = false;
    fresh->checked_at = mono_ns();
    std::unique_ptr<Parsed>& slot = cache[key];
    if (slot && slot->sections.size() > kSectionsPerPiece) graveyard.push_back(std::move(slot));
    slot = std::move(fresh);
  }

  // Writes the file without the lines `drop` rejects and parses the new text.
  template <typename Drop>
  FileStatus store_without(const std::filesystem::path& file, Parsed& kept, Drop drop) {
    std::string text;
    text.reserve(kept.text.size());
    for (size_t i = 0; i < kept.lines.size(); ++i) {
      const Line& l = kept.lines[i];
      if (!drop(i)) text.append(kept.text, l.begin, l.end() - l.begin);
    }
    return store(file, kept, std::move(text), [](Parsed& p, std::string t) {
      p.text = std::move(t);
      p.index();
    });
  }
};

bool changed_meanwhile(const FileStatus& status) {
  return !status && status.error().step == kChangedStep;
}

// A file that is there but could not be read is never written over: its content would be lost.
FileStatus unreadable(const std::filesystem::path& file) { return FileError{"read", file, EIO}; }

IniStore::IniStore(Files& files) : impl_(std::make_unique<Impl>(files)) {}

template <typename Once>
FileStatus IniStore::retried(Once once) {
  FileStatus status;
  for (int attempt = 0; attempt < kWriteTries; ++attempt) {
    status = once();
    if (!changed_meanwhile(status)) return status;
  }
  return status;
}
IniStore::~IniStore() = default;

IniStore::EventScope::EventScope(IniStore* store) : store_(store) {
  if (!store_) return;
  std::lock_guard lock(store_->impl_->mu);
  ++store_->impl_->open_events;
  ++store_->impl_->epoch;
}

IniStore::EventScope::~EventScope() {
  if (!store_) return;
  std::lock_guard lock(store_->impl_->mu);
  --store_->impl_->open_events;
  ++store_->impl_->epoch;  // what the enclosing event does next looks again
}

Gbk IniStore::read(const std::filesystem::path& file, GbkView section, GbkView key, GbkView def) {
  section = trim(section);
  key = trim(key);
  if (file.empty() || section.empty() || key.empty()) return {};
  std::lock_guard lock(impl_->mu);
  const Parsed& parsed = impl_->load(file);
  const Line* line = parsed.find_key(section, key);
  return line ? Gbk(parsed.value(*line)) : Gbk(def);
}

bool IniStore::has_key(const std::filesystem::path& file, GbkView section, GbkView key) {
  section = trim(section);
  key = trim(key);
  if (file.empty() || section.empty() || key.empty()) return false;
  std::lock_guard lock(impl_->mu);
  return impl_->load(file).find_key(section, key) != nullptr;
}

FileStatus IniStore::write(const std::filesystem::path& file, GbkView section, GbkView key,
                           GbkView value) {
  return retried([&] { return write_once(file, section, key, value); });
}

FileStatus IniStore::write_once(const std::filesystem::path& file, GbkView section, GbkView key,
                                GbkView value) {
  section = trim(section);
  key = trim(key);
  if (file.empty() || !writable_section(section) || !writable_key(key)) return {};
  const Gbk stored = one_line(value);
  std::lock_guard lock(impl_->mu);
  Parsed& kept = impl_->load(file, true);
  if (!kept.writable) return unreadable(file);
  const std::string& text = kept.text;

  if (const Section* found = kept.find(section)) {
    Section& s = kept.sections[static_cast<size_t>(found - kept.sections.data())];
    if (const Line* l = kept.find_key(s, key)) {
      const size_t i = static_cast<size_t>(l - kept.lines.data());
      const Gbk raw = Gbk(kept.name(*l)) + "=" + stored;
      if (kept.value(*l) == stored && kept.raw(*l) == raw) return {};  // already so
      std::string next;
      next.reserve(text.size() + raw.size());
      next.append(text, 0, l->begin).append(raw).append(text, l->begin + l->length);
      return impl_->store(file, kept, std::move(next), [&](Parsed& p, std::string t) {
        p.replace_key_line(i, std::move(t), raw);
      });
    }
    // After the last non-blank line of the section's first occurrence.
    size_t at = s.header;
    for (size_t i = at + 1; i < kept.lines.size() && kept.lines[i].kind != Kind::kSection; ++i)
      if (!trim(kept.raw(kept.lines[i])).empty()) at = i;
    const bool closed = kept.lines[at].ending == kNoEnding;
    const Gbk line = Gbk(key) + "=" + stored;
    const uint64_t where = kept.lines[at].end();
    std::string next;
    next.reserve(text.size() + line.size() + 4);
    next.append(text, 0, where)
        .append(closed ? "\r\n" : "")
        .append(line)
        .append("\r\n")
        .append(text, where);
    return impl_->store(file, kept, std::move(next), [&](Parsed& p, std::string t) {
      p.insert_key_line(s, at, std::move(t), static_cast<uint32_t>(line.size()), closed);
    });
  }
  const bool closed = !kept.lines.empty() && kept.lines.back().ending == kNoEnding;
  const Gbk header = "[" + Gbk(section) + "]";
  const Gbk line = Gbk(key) + "=" + stored;
  std::string next;
  next.reserve(text.size() + header.size() + line.size() + 6);
  next.append(text)
      .append(closed ? "\r\n" : "")
      .append(header)
      .append("\r\n")
      .append(line)
      .append("\r\n");
  return impl_->store(file, kept, std::move(next), [&](Parsed& p, std::string t) {
    p.append_section(std::move(t), static_cast<uint32_t>(header.size()),
                     static_cast<uint32_t>(line.size()), closed);
  });
}

FileStatus IniStore::remove_key(const std::filesystem::path& file, GbkView section, GbkView key) {
  return retried([&] { return remove_key_once(file, section, key); });
}

FileStatus IniStore::remove_key_once(const std::filesystem::path& file, GbkView section,
                                     GbkView key) {
  section = trim(section);
  key = trim(key);
  if (file.empty() || section.empty() || key.empty()) return {};
  std::lock_guard lock(impl_->mu);
  Parsed& kept = impl_->load(file, true);
  if (!kept.writable) return unreadable(file);
  if (!kept.find_key(section, key)) return {};
  // Every occurrence, in every header of the section.
  std::vector<bool> drop(kept.lines.size());
  bool inside = false;
  for (size_t i = 0; i < kept.lines.size(); ++i) {
    const Line& l = kept.lines[i];
    if (l.kind == Kind::kSection) inside = fold_equal(kept.name(l), section);
    drop[i] = inside && l.kind == Kind::kKey && fold_equal(kept.name(l), key);
  }
  return impl_->store_without(file, kept, [&](size_t i) { return drop[i]; });
}

FileStatus IniStore::remove_section(const std::filesystem::path& file, GbkView section) {
  return retried([&] { return remove_section_once(file, section); });
}

FileStatus IniStore::remove_section_once(const std::filesystem::path& file, GbkView section) {
  section = trim(section);
  if (file.empty() || section.empty()) return {};
  std::lock_guard lock(impl_->mu);
  Parsed& kept = impl_->load(file, true);
  if (!kept.writable) return unreadable(file);
  if (!kept.find(section)) return {};
  std::vector<bool> drop(kept.lines.size());
  bool inside = false;
  size_t last_kept = kNone;
  for (size_t i = 0; i < kept.lines.size(); ++i) {
    const Line& l = kept.lines[i];
    if (l.kind == Kind::kSection) inside = fold_equal(kept.name(l), section);
    drop[i] = inside;
    if (!inside) last_kept = i;
  }
  // The file still ends with a line break.
  if (last_kept != kNone && kept.lines[last_kept].ending == kNoEnding) {
    std::string text;
    text.reserve(kept.text.size() + 2);
    for (size_t i = 0; i < kept.lines.size(); ++i) {
      const Line& l = kept.lines[i];
      if (drop[i]) continue;
      text.append(kept.text, l.begin, l.end() - l.begin);
      if (i == last_kept) text.append("\r\n");
    }
    return impl_->store(file, kept, std::move(text), [](Parsed& p, std::string t) {
      p.text = std::move(t);
      p.index();
    });
  }
  return impl_->store_without(file, kept, [&](size_t i) { return drop[i]; });
}

uint64_t IniStore::version(const std::filesystem::path& file) {
  if (file.empty()) return 0;
  std::lock_guard lock(impl_->mu);
  return impl_->load(file).version;
}

FileStatus IniStore::apply(const std::filesystem::path& file, std::span<const IniChange> changes) {
  return retried([&] { return apply_once(file, changes); });
}

FileStatus IniStore::apply_once(const std::filesystem::path& file,
                                std::span<const IniChange> changes) {
  std::vector<SectionPlan> plans = plan_sections(changes);
  if (plans.empty()) return {};

  std::lock_guard lock(impl_->mu);
  Parsed& kept = impl_->load(file, true);
  if (!kept.writable) return unreadable(file);
  LinePlan plan;
  if (!plan_lines(kept, std::move(plans), plan)) return {};

  TrackingSink out{kept, {}, {}, {}, {}, {}, {}};
  out.next.reserve(kept.text.size() + 64 * (plan.appended.size() + plan.after.size() + 1));
  out.lines.reserve(kept.lines.size() + 2 * (plan.after.size() + plan.appended.size() + 1));
  out.new_line.assign(kept.lines.size(), NameIndex::kNoId);
  PlanWalk walk(kept, plan);
  walk.lines(walk.count(), out);
  walk.end(out);

  const std::vector<uint8_t>& drop_section = plan.drop_section;
  const size_t appended_count = plan.appended.size();
  return impl_->store(file, kept, std::move(out.next), [&](Parsed& p, std::string t) {
    p.text = std::move(t);
    p.lines = std::move(out.lines);
    for (size_t i : out.fresh) p.classify(i, true);
    // Sections keep their order without the dropped ones; their lines are renumbered.
    std::vector<uint32_t> new_id(p.sections.size(), NameIndex::kNoId);
    std::vector<Section> sections;
    sections.reserve(p.sections.size() + appended_count);
    for (size_t id = 0; id < p.sections.size(); ++id) {
      if (drop_section[id]) continue;
      new_id[id] = static_cast<uint32_t>(sections.size());
      Section& s = p.sections[id];
      s.header = out.new_line[s.header];
      for (uint32_t& k : s.keys) k = out.new_line[k];
      sections.push_back(std::move(s));
    }
    for (const auto& [id, line] : out.inserted_keys) {
      Section& s = sections[new_id[id]];
      s.keys.insert(std::lower_bound(s.keys.begin(), s.keys.end(), line), line);
    }
    p.sections = std::move(sections);
    for (const auto& [id, line] : out.inserted_keys) p.build_key_table(p.sections[new_id[id]]);
    p.by_fold.remap(new_id);
    p.by_exact.remap(new_id);
    p.unnamed_at = p.unnamed_at == kNone || new_id[p.unnamed_at] == NameIndex::kNoId
                       ? kNone
                       : new_id[p.unnamed_at];
    p.named = p.sections.size() - (p.unnamed_at == kNone ? 0 : 1);
    for (const auto& added : out.appended_lines) {
      p.add_section(added.front());
      for (size_t k = 1; k < added.size(); ++k) p.sections.back().keys.push_back(added[k]);
      p.build_key_table(p.sections.back());
    }
  });
}


IniStore::Step IniStore::load_in_steps(const std::filesystem::path& file, const Budget& spent) {
  if (file.empty()) return Step::kDone;
  std::lock_guard lock(impl_->mu);
  Impl& im = *impl_;
  if (!im.bury_some(spent)) return Step::kMore;
  const std::string& key = file.native();
  if (im.loading && im.loading->key != key) im.loading.reset();
  if (!im.loading) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
      im.load(file);  // nothing to parse in steps: as a read finds it
      return Step::kDone;
    }
    auto it = im.cache.find(key);
    const Parsed* kept = it == im.cache.end() ? nullptr : it->second.get();
    const Identity id = identity_of(st);
    if (kept && kept->exists && kept->id == id && !kept->racy) return Step::kDone;
    // A parse of a file changed so recently would have to be confirmed again: it waits
    // until the change is old enough, and is then made (or confirmed) once.
    if (now_ns() - id.mtime_ns < kTimestampSlackNs) return Step::kMore;
    im.loading = std::make_unique<Impl::Loading>();
    im.loading->key = key;
    im.loading->fresh = std::make_unique<Parsed>();
    im.loading->fresh->exists = true;
    im.loading->fresh->id = id;
    im.loading->fresh->text.reserve(static_cast<size_t>(st.st_size));
  }
  Impl::Loading& ld = *im.loading;
  Parsed& fresh = *ld.fresh;
  const size_t size = static_cast<size_t>(fresh.id.size);
  if (!Impl::file_is(file, true, fresh.id)) {  // changed meanwhile: read again
    im.loading.reset();
    return Step::kMore;
  }
  using Phase = Impl::Loading::Phase;
  while (ld.phase == Phase::kRead) {
    if (fresh.text.size() < size) {
      FileStamp stamp;
      const FileStatus read = im.files.read_part(
          file, fresh.text.size(), std::min(kReadPiece, size - fresh.text.size()), fresh.text,
          stamp);
      if (!read) {
        im.loading.reset();
        im.load(file);  // as a read finds it: gone, or unreadable
        return Step::kDone;
      }
      if (identity_of(stamp) != fresh.id || fresh.text.size() > size) {
        im.loading.reset();
        return Step::kMore;
      }
    }
    if (fresh.text.size() >= size) {
      ld.phase = Phase::kConfirm;
    } else if (spent && spent()) {
      return Step::kMore;
    }
  }
  if (ld.phase == Phase::kConfirm) {
    if (fresh.text.size() != size) {  // cut short: read again
      im.loading.reset();
      return Step::kMore;
    }
    auto it = im.cache.find(key);
    Parsed* kept = it == im.cache.end() ? nullptr : it->second.get();
    if (kept && kept->exists && kept->id == fresh.id && kept->text == fresh.text) {
      // The bytes confirm the kept parse.
      ++im.checks;
      kept->racy = now_ns() - fresh.id.mtime_ns < kTimestampSlackNs;
      kept->checked_epoch = im.epoch;
      kept->checked_at = mono_ns();
      im.loading.reset();
      return Step::kDone;
    }
    ld.phase = Phase::kCount;
    if (spent && spent()) return Step::kMore;
  }
  while (ld.phase == Phase::kCount) {
    // Lines and section headers counted first, so that no table grows while indexed.
    const char* text = fresh.text.data();
    const size_t stop = std::min(size, ld.counted + 16 * kBytesPerPiece);
    if (ld.counted == 0 && size > 0 && text[0] == '[') ++ld.headers;
    while (ld.counted < stop) {
      const void* nl = std::memchr(text + ld.counted, '\n', stop - ld.counted);
      if (!nl) {
        ld.counted = stop;
        break;
      }
      const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - text);
      ++ld.newlines;
      if (at + 1 < size && text[at + 1] == '[') ++ld.headers;
      ld.counted = at + 1;
    }
    if (ld.counted >= size) {
      fresh.lines.reserve(ld.newlines + 1);
      fresh.by_fold.reserve(ld.headers + 1);
      fresh.by_exact.reserve(ld.headers + 1);
      ld.phase = Phase::kIndex;
    }
    if (spent && spent()) return Step::kMore;
  }
  while (ld.at.pos < size) {
    const size_t upto = ld.at.pos + kBytesPerPiece;
    fresh.index_lines(ld.at, upto, upto >= size);
    if (ld.at.pos < size && spent && spent()) return Step::kMore;
  }
  fresh.racy = now_ns() - fresh.id.mtime_ns < kTimestampSlackNs;
  ++im.parses;
  const bool racy = fresh.racy;
  im.install(key, std::move(ld.fresh));
  im.loading.reset();
  return racy ? Step::kMore : Step::kDone;
}

void IniStore::stage_apply(const std::filesystem::path& file, std::vector<IniChange> changes) {
  std::lock_guard lock(impl_->mu);
  impl_->staging = std::make_unique<Impl::Staged>();
  impl_->staging->file = file;
  impl_->staging->key = file.native();
  impl_->staging->changes = std::move(changes);
}

bool IniStore::staged() const {
  std::lock_guard lock(impl_->mu);
  return impl_->staging != nullptr;
}

IniStore::Step IniStore::advance_staged(const Budget& spent, FileStatus& status) {
  status = {};
  std::lock_guard lock(impl_->mu);
  Impl& im = *impl_;
  im.bury_some(spent);
  if (!im.staging) return Step::kDone;
  Impl::Staged& st = *im.staging;
  auto done = [&](FileStatus result) {
    status = std::move(result);
    im.staging.reset();  // an unfinished replacement removes its temporary
    return Step::kDone;
  };

  if (!st.source) {  // the first step: the plan over the file as it is
    if (st.file.empty()) return done({});
    std::vector<SectionPlan> plans = plan_sections(st.changes);
    if (plans.empty()) return done({});
    Parsed& kept = im.load(st.file, true);
    if (!kept.writable) return done(unreadable(st.file));
    if (!plan_lines(kept, std::move(plans), st.plan)) return done({});
    st.source = &kept;
    st.from_version = kept.version;
    st.from_id = kept.id;
    st.from_exists = kept.exists;
    ReplaceOptions options;
    options.before_rename = [file = st.file, exists = st.from_exists,
                             id = st.from_id]() -> FileStatus {
      if (!Impl::file_is(file, exists, id)) return FileError{kChangedStep, file, EAGAIN};
      return {};
    };
    options.displaced = displaced_check(st.file, st.from_exists, st.from_id);
    if (FileStatus begun = im.files.begin_replace(st.file, options, st.out); !begun)
      return done(begun);
    st.walk = std::make_unique<PlanWalk>(kept, st.plan);
    return Step::kMore;
  }

  if (!im.still_source(st)) {
    im.staging.reset();
    return Step::kChanged;
  }
  if (!st.fresh) {  // the second: room for the new parse, so that nothing grows meanwhile
    const Parsed& kept = *st.source;
    st.fresh = std::make_unique<Parsed>();
    st.fresh->text.reserve(kept.text.size() + kept.text.size() / 64 + 4096);
    st.fresh->lines.reserve(kept.lines.size() + kept.lines.size() / 64 + 16);
    st.fresh->by_fold.reserve(kept.sections.size() + st.plan.appended.size());
    st.fresh->by_exact.reserve(kept.sections.size() + st.plan.appended.size());
    return Step::kMore;
  }
  std::string piece;
  while (!st.ended) {
    piece.clear();
    TextSink sink{*st.source, piece, st.any_line, st.last_open};
    if (st.walk->next() < st.walk->count()) {
      st.walk->lines(st.walk->next() + kLinesPerPiece, sink);
    } else {
      st.walk->end(sink);
      st.ended = true;
    }
    if (FileStatus written = st.out->write(piece); !written) return done(written);
    st.last_write_ns = now_ns();
    st.fresh->text.append(piece);
    st.fresh->index_lines(st.at, st.fresh->text.size(), st.ended);
    if (spent && spent()) return Step::kMore;
  }
  // Flushed in a step of its own; the rename of a large file then waits until the new
  // content's time stamp is old enough for any later change to show in it, so the new
  // parse needs no confirmation against the bytes.
  if (!st.flushed) {
    st.flushed = true;
    if (FileStatus flushed = st.out->flush(); !flushed) return done(flushed);
    return Step::kMore;
  }
  if (st.fresh->text.size() >= kSettleFrom && now_ns() - st.last_write_ns < kTimestampSlackNs)
    return Step::kMore;

  // The last step: flushed, checked again and renamed; the new parse is kept.
  FileStatus written = st.out->finish();
  if (changed_meanwhile(written)) {
    im.staging.reset();
    return Step::kChanged;
  }
  if (!written) return done(written);
  struct stat now {};
  if (::stat(st.file.c_str(), &now) != 0) {
    im.cache.erase(st.key);
    return done(written);
  }
  std::unique_ptr<Parsed> fresh = std::move(st.fresh);
  fresh->exists = true;
  fresh->writable = true;
  fresh->id = identity_of(now);
  fresh->racy = now_ns() - fresh->id.mtime_ns < kTimestampSlackNs;
  im.install(st.key, std::move(fresh));
  return done(written);
}

size_t IniStore::parse_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->parses;
}

size_t IniStore::check_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->checks;
}

std::vector<Gbk> IniStore::sections(const std::filesystem::path& file) {
  std::vector<Gbk> names;
  if (file.empty()) return names;
  std::lock_guard lock(impl_->mu);
  const Parsed& parsed = impl_->load(file);
  names.reserve(parsed.named);
  for (const Section& s : parsed.sections)
    if (!parsed.section_name(s).empty()) names.emplace_back(parsed.section_name(s));
  return names;
}

bool IniStore::has_section_named(const std::filesystem::path& file, GbkView name) {
  if (file.empty() || name.empty()) return false;
  std::lock_guard lock(impl_->mu);
  return impl_->load(file).find_exact(name) != nullptr;
}

std::optional<Gbk> IniStore::read_if_section_named(const std::filesystem::path& file, GbkView name,
                                                   GbkView key) {
  if (file.empty() || name.empty()) return std::nullopt;
  std::lock_guard lock(impl_->mu);
  const Parsed& parsed = impl_->load(file);
  if (!parsed.find_exact(name)) return std::nullopt;
  // The value as read finds it: the first section whose name folds to the same.
  const GbkView section = trim(name), k = trim(key);
  const Line* line = section.empty() || k.empty() ? nullptr : parsed.find_key(section, k);
  return line ? Gbk(parsed.value(*line)) : Gbk();
}

size_t IniStore::section_count(const std::filesystem::path& file) {
  if (file.empty()) return 0;
  std::lock_guard lock(impl_->mu);
  return impl_->load(file).named;
}

Gbk IniStore::section_name(const std::filesystem::path& file, size_t index) {
  if (file.empty()) return {};
  std::lock_guard lock(impl_->mu);
  const Parsed& parsed = impl_->load(file);
  const Section* s = parsed.named_section(index);
  return s ? Gbk(parsed.section_name(*s)) : Gbk();
}

std::vector<Gbk> IniStore::keys(const std::filesystem::path& file, GbkView section) {
  std::vector<Gbk> names;
  section = trim(section);
  if (file.empty() || section.empty()) return names;
  std::lock_guard lock(impl_->mu);
  const Parsed& parsed = impl_->load(file);
  if (const Section* s = parsed.find(section))
    for (uint32_t i : s->keys) names.emplace_back(parsed.name(parsed.lines[i]));
  return names;
}

std::vector<std::pair<Gbk, Gbk>> IniStore::section_values(const std::filesystem::path& file,
                                                          GbkView key) {
  std::vector<std::pair<Gbk, Gbk>> out;
  visit_section_values(file, key, [&](GbkView section, GbkView value) {
    out.emplace_back(Gbk(section), Gbk(value));
    return true;
  });
  return out;
}

void IniStore::visit_section_values(
    const std::filesystem::path& file, GbkView key,
    const std::function<bool(GbkView section, GbkView value)>& visit) {
  const GbkView keys[] = {key};
  visit_sections(file, keys, [&](GbkView section, std::span<const GbkView> values) {
    return visit(section, values[0]);
  });
}

void IniStore::visit_sections(
    const std::filesystem::path& file, std::span<const GbkView> keys,
    const std::function<bool(GbkView section, std::span<const GbkView> values)>& visit) {
  std::vector<GbkView> wanted;
  for (GbkView k : keys) wanted.push_back(trim(k));
  if (file.empty() || wanted.empty()) return;
  for (GbkView k : wanted)
    if (k.empty()) return;
  std::vector<GbkView> values(wanted.size());
  std::lock_guard lock(impl_->mu);
  const Parsed& parsed = impl_->load(file);
  for (const Section& s : parsed.sections) {
    GbkView name = parsed.section_name(s);
    if (name.empty()) continue;
    for (size_t i = 0; i < wanted.size(); ++i) {
      const Line* l = parsed.find_key(s, wanted[i]);
      values[i] = l ? parsed.value(*l) : GbkView();
    }
    if (!visit(name, values)) return;
  }
}

}  // namespace hs
