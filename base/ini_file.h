// INI files with the Windows profile-function semantics the system's files were
// written with: section and key names matched without regard to ASCII case and
// surrounding blanks; first match wins; values trimmed, matching quotes removed;
// ";" comment lines; GBK bytes, CR LF line ends. Writes replace the file atomically
// through the file seam, keep every other line, and store a line break inside a value
// as "\\n"; each says whether the file was written (a failed one leaves it as it was).
// Every read sees the file as it is now; a parsed file is kept and reused only
// while its identity (size, mtime in ns, inode) is unchanged. Inside an event (an
// EventScope) each file's identity is checked at most once, and not at all while the
// change notices of its folder (local file systems, no symbolic link, at least once a
// second) report nothing: a change made by hand is seen from the next event on, the
// store's own writes at once. A parse made within 100 ms of the file's last change is
// confirmed against the file's bytes at the next check. Writes always check first, and
// again just before their rename, and the rename swaps the new content in only if what
// it displaces is the file the write was made from: a file changed meanwhile (a hand
// edit, even in the last moment) is not replaced (or is put back), and the write is made
// again over its new content.
// Large files can be loaded and changed in steps instead (load_in_steps, stage_apply),
// each step stopping when its budget is spent, so that events run between them; every
// other call works at once, on any file, as before.
// Needs: Files (every read and write; a file's identity is looked at with stat).
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/gbk.h"

namespace hs {

// One change of IniStore::apply: a key written (as write does) or a section removed.
struct IniChange {
  enum class Kind { kWrite, kRemoveSection } kind = Kind::kWrite;
  Gbk section, key, value;
};

class IniStore {
 public:
  explicit IniStore(Files& files);
  ~IniStore();
  IniStore(const IniStore&) = delete;
  IniStore& operator=(const IniStore&) = delete;

  // One event (an export call, a timer tick): while one is open, reads trust what was
  // checked since it began. Nested scopes (an event inside a pumped loop) start anew.
  class EventScope {
   public:
    explicit EventScope(IniStore* store);  // null: nothing
    ~EventScope();
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

   private:
    IniStore* store_;
  };

  // Missing file, section or key gives `def`; a key present with an empty value gives "".
  Gbk read(const std::filesystem::path& file, GbkView section, GbkView key, GbkView def = "");
  // Whether the key is present (with any value).
  bool has_key(const std::filesystem::path& file, GbkView section, GbkView key);
  // A write with nothing to change, or with a name that would read back as another
  // (a line break, "=" in a key), leaves the file untouched and is ok.
  FileStatus write(const std::filesystem::path& file, GbkView section, GbkView key, GbkView value);
  FileStatus remove_key(const std::filesystem::path& file, GbkView section, GbkView key);
  FileStatus remove_section(const std::filesystem::path& file, GbkView section);
  // Several changes in one replacement of the file, leaving what the calls one after
  // another would leave: a key written in place (or after the last line of its section's
  // first occurrence), a removed section gone in all its occurrences, a section written
  // after its removal (or new) at the end. Nothing to change: nothing written.
  FileStatus apply(const std::filesystem::path& file, std::span<const IniChange> changes);
  // Work in steps: `spent()` says a step's time is up (asked between pieces of a few
  // thousand lines; a step does at least one piece).
  using Budget = std::function<bool()>;
  enum class Step {
    kMore,     // call again (at the next tick)
    kDone,     // finished; for a staged apply the status says whether the file was written
    kChanged,  // a staged apply found the file changed (by hand or by a write of this
               // store) and was dropped: nothing replaced, make it again over the new content
  };
  // Brings the kept parse of `file` up to the file as it is now (a first parse, a parse
  // after a change by hand, the confirmation of a recent change against the file's
  // bytes), the file read and parsed piece by piece; kDone once a read would neither
  // parse nor read the file. A file changed within the last 100 ms is waited for (kMore)
  // rather than read; one changed meanwhile is read again.
  Step load_in_steps(const std::filesystem::path& file, const Budget& spent);
  // Starts apply(file, changes) as a staged replacement, made by advance_staged: the new
  // content is built, written beside the file and parsed piece by piece, and renamed over
  // the file in the last step (after the file is checked again), which keeps the new parse.
  // A file of 1 MB or more is renamed only once its new content is 100 ms old, so that the
  // new parse needs no confirmation against the bytes.
  // The staged apply is dropped (kChanged) as soon as the file is no longer the one it
  // was planned over. One at a time: a new one drops the one under way.
  void stage_apply(const std::filesystem::path& file, std::vector<IniChange> changes);
  Step advance_staged(const Budget& spent, FileStatus& status);
  bool staged() const;
  // A number that changes whenever the file's content as the store sees it changes (its
  // own writes included), with the identity check of a read; 0 for a missing file.
  uint64_t version(const std::filesystem::path& file);
  // Section names in file order; empty for a missing file.
  std::vector<Gbk> sections(const std::filesystem::path& file);
  // Whether one of sections() is exactly `name` (bytes as written, no folding).
  bool has_section_named(const std::filesystem::path& file, GbkView name);
  // When has_section_named(file, name): read(file, name, key), from one look at the file;
  // otherwise nullopt.
  std::optional<Gbk> read_if_section_named(const std::filesystem::path& file, GbkView name,
                                           GbkView key);
  // sections().size() and sections()[index] ("" past the end), without the copy.
  size_t section_count(const std::filesystem::path& file);
  Gbk section_name(const std::filesystem::path& file, size_t index);
  // Keys of one section in file order (first occurrence of each).
  std::vector<Gbk> keys(const std::filesystem::path& file, GbkView section);
  // Every section in file order with the value of `key` there ("" when missing), from
  // one look at the file: for walks over all sections that read one key of each.
  std::vector<std::pair<Gbk, Gbk>> section_values(const std::filesystem::path& file, GbkView key);
  // The same walk without the copy: `visit(section, value)` for each section in file
  // order until it returns false. The views last for the call; `visit` must not use
  // the store.
  void visit_section_values(const std::filesystem::path& file, GbkView key,
                            const std::function<bool(GbkView section, GbkView value)>& visit);
  // The same walk reading several keys: `values` holds the value of each of `keys`
  // ("" when missing), in the order of `keys`.
  void visit_sections(
      const std::filesystem::path& file, std::span<const GbkView> keys,
      const std::function<bool(GbkView section, std::span<const GbkView> values)>& visit);
  // Files parsed so far (what the identity check saves), for tests and benchmarks.
  size_t parse_count() const;
  // Identity checks so far, for tests and benchmarks.
  size_t check_count() const;

 private:
  template <typename Once>
  FileStatus retried(Once once);
  FileStatus write_once(const std::filesystem::path& file, GbkView section, GbkView key,
                        GbkView value);
  FileStatus remove_key_once(const std::filesystem::path& file, GbkView section, GbkView key);
  FileStatus remove_section_once(const std::filesystem::path& file, GbkView section);
  FileStatus apply_once(const std::filesystem::path& file, std::span<const IniChange> changes);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hs
