#include "admin/inactive_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "frame/config.h"
#include "base/text.h"

namespace hs {

std::optional<std::filesystem::path> inactive_file_path(const Context& ctx, GbkView group) {
  if (!is_decimal_number(group)) return std::nullopt;
  return data_path(ctx, Gbk(kDataDir) + "/" + Gbk(group) + "死人检测.ini");
}

Gbk read_inactive_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return Gbk(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_inactive_file(const std::filesystem::path& file, GbkView content) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) std::filesystem::remove(temporary, ec);
}

void remove_inactive_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace hs
