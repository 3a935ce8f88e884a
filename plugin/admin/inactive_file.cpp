#include "admin/inactive_file.h"

#include "base/text.h"
#include "frame/config.h"

namespace hs {

std::optional<std::filesystem::path> inactive_file_path(const Context& ctx, GbkView group) {
  if (!is_decimal_number(group)) return std::nullopt;
  return data_path(ctx, Gbk(kDataDir) + "/" + Gbk(group) + "死人检测.ini");
}

Gbk read_inactive_file(Files& files, const std::filesystem::path& file) {
  Gbk content;
  if (!files.read(file, content)) return {};
  return content;
}

FileStatus write_inactive_file(Files& files, const std::filesystem::path& file, GbkView content) {
  return files.replace(file, content);
}

FileStatus remove_inactive_file(Files& files, const std::filesystem::path& file) {
  return files.remove(file);
}

}  // namespace hs
