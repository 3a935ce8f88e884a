// The data directory and the settings: paths below the run directory, config.ini
// reads and writes with the shared defaults, the master test and the activity log.
// Needs: Context (run directory, INI store, file seam, clock, view).
#pragma once
#include <filesystem>
#include <optional>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

// Relative paths of the data files (GBK, as the system names them).
inline constexpr const char* kConfigIni = "/幻枢/config.ini";
inline constexpr const char* kGrantsIni = "/幻枢/群授权.ini";
inline constexpr const char* kCountsIni = "/幻枢/次数记录.ini";
inline constexpr const char* kMenuIni = "/幻枢/菜单.ini";
inline constexpr const char* kMemeIni = "/幻枢/斗图库.ini";
inline constexpr const char* kDataDir = "/幻枢";

// The run directory followed by a GBK relative path ("/幻枢/config.ini"), as a file
// system path (UTF-8 on disk).
std::filesystem::path data_path(const Context& ctx, GbkView relative);
std::filesystem::path data_path(const std::filesystem::path& run_dir, GbkView relative);

// The answer of a command whose change could not be saved.
inline constexpr const char* kSaveFailed = "保存失败，请检查磁盘空间或权限";

// Whether a write succeeded; a failed one gets a log row naming the file and the error.
bool saved(Context& ctx, const FileStatus& status);

// INI access by relative data path. A write says whether it was saved (see saved()).
Gbk read_ini(Context& ctx, GbkView relative, GbkView section, GbkView key, GbkView def = "");
bool write_ini(Context& ctx, GbkView relative, GbkView section, GbkView key, GbkView value);
// Whether the file has a section named exactly `name` (IniStore::has_section_named).
bool ini_has_section_named(Context& ctx, GbkView relative, GbkView name);
// The value of `key` in the section exactly named `name` (IniStore::read_if_section_named).
std::optional<Gbk> read_ini_if_section_named(Context& ctx, GbkView relative, GbkView name,
                                             GbkView key);

// config.ini.
Gbk setting(Context& ctx, GbkView section, GbkView key, GbkView def = "");
bool set_setting(Context& ctx, GbkView section, GbkView key, GbkView value);
// 服务/<key>; a missing or empty entry gives the installed default of that setting.
Gbk service_setting(Context& ctx, GbkView key);
// The installed default of a 服务 key ("" for a key without one).
Gbk service_default(GbkView key);

// An account is a master when it equals one entry of 基本配置/主人QQ split at "|".
bool is_master(Context& ctx, GbkView account);

// The time text "9:5:7" of the clock's current time.
Gbk time_text(const DateTime& t);
// Appends a row to the activity log (time from the clock).
void log_row(Context& ctx, GbkView kind, GbkView source, GbkView content);

// Creates the data directory when missing (one level: the run directory must exist).
void ensure_data_dir(Context& ctx);

}  // namespace hs
