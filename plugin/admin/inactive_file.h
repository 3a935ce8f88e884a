// The inactive-member file of a group: data directory + group + "死人检测.ini",
// holding the "*"-terminated accounts of the last detection (not an INI file).
// Only a group number made of decimal digits names a file; any other gives none.
// Needs: Context (run directory), Files (every read and write).
#pragma once
#include <filesystem>
#include <optional>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

std::optional<std::filesystem::path> inactive_file_path(const Context& ctx, GbkView group);
// The whole content; a missing or unreadable file reads as empty.
Gbk read_inactive_file(Files& files, const std::filesystem::path& file);
// Replaces the whole content atomically (a failed write leaves the old one).
FileStatus write_inactive_file(Files& files, const std::filesystem::path& file, GbkView content);
FileStatus remove_inactive_file(Files& files, const std::filesystem::path& file);

}  // namespace hs
