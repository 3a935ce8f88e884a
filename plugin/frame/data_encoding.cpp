#include "frame/data_encoding.h"

#include <fstream>
#include <iterator>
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

// Whether the line is valid UTF-8 holding at least one multi-byte character.
bool is_utf8_text(std::string_view line) {
  bool multi = false;
  for (size_t i = 0; i < line.size();) {
    const size_t n = utf8_sequence(line, i);
    if (n == 0) return false;
    multi = multi || n > 1;
    i += n;
  }
  return multi;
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

bool read_bytes(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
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
    if (is_utf8_text(line)) {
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
  if (!std::filesystem::is_regular_file(file, ec) || !read_bytes(file, bytes) || bytes.empty())
    return {};
  const EncodingCheck c = check_encoding(bytes);
  const Gbk n(name);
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
