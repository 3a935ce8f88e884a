// INI files with the Windows profile-function semantics the system's files were
// written with: section and key names matched without regard to ASCII case and
// surrounding blanks; first match wins; values trimmed, matching quotes removed;
// ";" comment lines; GBK bytes, CR LF line ends. Writes replace the file atomically
// through the file seam, keep every other line, and store a line break inside a value
// as "\\n"; each says whether the file was written (a failed one leaves it as it was).
// Every read sees the file as it is now; a parsed file is kept and reused only
// while its identity (size, mtime in ns, inode) is unchanged.
// Needs: Files (every write); reads look at the file system directly.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/gbk.h"

namespace hs {

class IniStore {
 public:
  explicit IniStore(Files& files);
  ~IniStore();
  IniStore(const IniStore&) = delete;
  IniStore& operator=(const IniStore&) = delete;

  // Missing file, section or key gives `def`; a key present with an empty value gives "".
  Gbk read(const std::filesystem::path& file, GbkView section, GbkView key, GbkView def = "");
  // Whether the key is present (with any value).
  bool has_key(const std::filesystem::path& file, GbkView section, GbkView key);
  // A write with nothing to change, or with a name that would read back as another
  // (a line break, "=" in a key), leaves the file untouched and is ok.
  FileStatus write(const std::filesystem::path& file, GbkView section, GbkView key, GbkView value);
  FileStatus remove_key(const std::filesystem::path& file, GbkView section, GbkView key);
  FileStatus remove_section(const std::filesystem::path& file, GbkView section);
  // Section names in file order; empty for a missing file.
  std::vector<Gbk> sections(const std::filesystem::path& file);
  // Keys of one section in file order (first occurrence of each).
  std::vector<Gbk> keys(const std::filesystem::path& file, GbkView section);
  // Every section in file order with the value of `key` there ("" when missing), from
  // one look at the file: for walks over all sections that read one key of each.
  std::vector<std::pair<Gbk, Gbk>> section_values(const std::filesystem::path& file, GbkView key);
  // Files parsed so far (what the identity check saves), for tests and benchmarks.
  size_t parse_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};


}  // namespace hs
