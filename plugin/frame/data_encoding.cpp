#include "frame/data_encoding.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/codepage.h"
#include "base/codepage_detail.h"
#include "base/ini_file.h"
#include "frame/config.h"

namespace hs {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Length of the UTF-8 sequence at `pos`, 0 when it is no valid one (overlong forms,
// surrogates and values above U+10FFFF are not valid).
size_t utf8_sequence(std::string_view s, size_t pos) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, cp = c & 0x07;
  else
    return 0;
  if (pos + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// How a line reads as UTF-8: not at all, or the longest character it holds.
enum class Utf8Reading { Invalid, Ascii, TwoByte, Wide };

Utf8Reading read_utf8(std::string_view line) {
  size_t longest = 1;
  for (size_t i = 0; i < line.size();) {
    const size_t n = utf8_sequence(line, i);
    if (n == 0) return Utf8Reading::Invalid;
    longest = std::max(longest, n);
    i += n;
  }
  return longest == 1 ? Utf8Reading::Ascii
         : longest == 2 ? Utf8Reading::TwoByte
                        : Utf8Reading::Wide;
}

// Offset of the first byte that starts no GBK character, npos when there is none.
size_t first_bad_gbk(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    const auto ch = detail::next_gbk_char(line, i);
    if (ch.code == U'\uFFFD') return i;
    i += ch.length;
  }
  return std::string_view::npos;
}

// The rule that decides a line's encoding. A line that is not GBK but is UTF-8 with
// non-ASCII characters is UTF-8. A line that is both is GBK, unless the file opens with
// a byte-order mark or the UTF-8 reading holds a character of three or more bytes
// (U+0800 and above: every hanzi). GBK hanzi whose bytes happen to be valid UTF-8
// (小 D0 A1, 猫 C3 A8, 路 C2 B7, ...) read as two-byte characters (Cyrillic, Latin)
// and stay; UTF-8 hanzi take three bytes each.
bool is_utf8_line(std::string_view line, bool bom) {
  const Utf8Reading utf8 = read_utf8(line);
  if (utf8 == Utf8Reading::Invalid || utf8 == Utf8Reading::Ascii) return false;
  if (bom || utf8 == Utf8Reading::Wide) return true;
  return first_bad_gbk(line) != std::string_view::npos;
}

}  // namespace

EncodingCheck check_encoding(std::string_view bytes) {
  EncodingCheck r;
  size_t start = 0;
  if (bytes.substr(0, kBom.size()) == kBom) {
    r.bom = true;
    start = kBom.size();
  }
  Gbk out;
  // Each line is taken in one encoding: a UTF-8 line is converted, a GBK line kept.
  for (size_t pos = start; pos < bytes.size();) {
    size_t end = bytes.find('\n', pos);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    const std::string_view line = bytes.substr(pos, end - pos);
    if (is_utf8_line(line, r.bom)) {
      const Gbk converted = utf8_to_gbk(line);
      if (gbk_to_utf8(converted) != line) {
        r.kind = EncodingCheck::NotInGbk;
        r.bad_offset = pos;
        return r;
      }
      out += converted;
      ++r.utf8_lines;
    } else {
      const size_t bad = first_bad_gbk(line);
      if (bad != std::string_view::npos) {
        r.kind = EncodingCheck::BadBytes;
        r.bad_offset = pos + bad;
        return r;
      }
      out += line;
      for (char c : line)
        if (static_cast<unsigned char>(c) >= 0x80) {
          ++r.gbk_lines;
          break;
        }
    }
    pos = end;
  }
  if (r.utf8_lines == 0 && !r.bom) return r;
  r.kind = EncodingCheck::Converted;
  r.gbk = std::move(out);
  return r;
}

EncodingNote normalize_data_file(Files& files, const std::filesystem::path& file, GbkView name) {
  std::string bytes;
  std::error_code ec;
  const Gbk n(name);
  if (!files.stat(file).regular) return {};
  if (const FileStatus read = files.read(file, bytes); !read)
    return read.error().code == ENOENT
               ? EncodingNote{}
               : EncodingNote{n + " 无法读取（" + utf8_to_gbk(read.error().text()) +
                              "）；编码未检查，文件未改动"};
  if (bytes.empty()) return {};
  const EncodingCheck c = check_encoding(bytes);
  switch (c.kind) {
    case EncodingCheck::AlreadyGbk:
      return {};
    case EncodingCheck::BadBytes:
      return {n + " 既不是GBK也不是UTF-8编码：第一个错误字节在偏移 " +
              std::to_string(c.bad_offset) + " 处；文件未改动，请检查"};
    case EncodingCheck::NotInGbk:
      return {n + " 是UTF-8编码，但偏移 " + std::to_string(c.bad_offset) +
              " 起的一行含有GBK无法表示的字符；文件未改动，请改为GBK保存"};
    case EncodingCheck::Converted:
      break;
  }
  // The original is kept first, under a name no earlier backup holds; without it the
  // file is not rewritten.
  std::filesystem::path backup;
  Gbk backup_name;
  for (int i = 0; i < 100 && backup.empty(); ++i) {
    const std::string suffix = ".utf8.bak" + (i ? "." + std::to_string(i) : std::string());
    std::filesystem::path candidate = file;
    candidate += suffix;
    if (!std::filesystem::exists(candidate, ec) && !std::filesystem::is_symlink(candidate, ec)) {
      backup = candidate;
      backup_name = n + suffix;
    }
  }
  if (backup.empty() || !files.replace(backup, bytes))
    return {n + " 需要由UTF-8转换为GBK，但无法写入备份（目录只读？）；文件未改动"};
  if (!files.replace(file, c.gbk))
    return {n + " 需要由UTF-8转换为GBK，但无法改写；文件未改动，原样另存为 " + backup_name};
  Gbk what;
  if (c.utf8_lines == 0)
    what = "去掉了UTF-8字节序标记";
  else if (c.gbk_lines > 0)
    what = "混有两种编码：" + std::to_string(c.utf8_lines) + " 行由UTF-8转换为GBK";
  else
    what = "已由UTF-8转换为GBK";
  if (c.bom && c.utf8_lines > 0) what += "（并去掉了字节序标记）";
  return {n + " " + what + "，原文件保存为 " + backup_name};
}

std::vector<Gbk> normalize_data_files(Files& files, const std::filesystem::path& run_dir) {
  std::vector<Gbk> rows;
  for (const char* relative : {kConfigIni, kGrantsIni, kCountsIni, kMenuIni, kMemeIni}) {
    const Gbk name(GbkView(relative).substr(GbkView(kDataDir).size() + 1));
    EncodingNote note = normalize_data_file(files, data_path(run_dir, relative), name);
    if (!note.text.empty()) rows.push_back(std::move(note.text));
  }
  return rows;
}

}  // namespace hs
