// The encoding of the data files, checked at start. The files are GBK; a file that an
// editor saved as UTF-8 (in whole, or lines appended in UTF-8 to a GBK file) is
// converted to GBK in place, atomically, the original kept beside it as NAME.utf8.bak;
// a UTF-8 byte-order mark is dropped the same way. A line valid in both encodings is
// GBK unless the file has the mark or the line holds a UTF-8 character of three or more
// bytes (is_utf8_line states the rule). A file with bytes that are neither is left as it
// is and named with the offset of its first bad byte; one that cannot be read is named.
// Needs: the file seam (base/files.h).
#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/gbk.h"

namespace hs {

// What a check found, as the text of one activity log row ("" = nothing to tell).
struct EncodingNote {
  Gbk text;
};

// The new content of a file's bytes, or what stands in the way.
struct EncodingCheck {
  enum Kind { AlreadyGbk, Converted, BadBytes, NotInGbk } kind = AlreadyGbk;
  std::string gbk;        // Converted: the file's new bytes
  size_t bad_offset = 0;  // BadBytes / NotInGbk: where
  size_t utf8_lines = 0;  // Converted: lines that were UTF-8
  size_t gbk_lines = 0;   // Converted: lines that were GBK already (mixed file)
  bool bom = false;       // Converted: a byte-order mark was dropped
};
EncodingCheck check_encoding(std::string_view bytes);

// Checks one file and converts it when needed; `name` is how the row names it (GBK).
// A missing or empty file gives no row.
EncodingNote normalize_data_file(Files& files, const std::filesystem::path& file, GbkView name);

// The data files of 幻枢/ under `run_dir`: config.ini, 群授权.ini, 次数记录.ini, 菜单.ini,
// 斗图库.ini; one row for each file that was converted or is damaged.
std::vector<Gbk> normalize_data_files(Files& files, const std::filesystem::path& run_dir);

}  // namespace hs
