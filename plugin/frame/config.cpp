#include "frame/config.h"

#include <string>
#include <system_error>
#include <vector>

#include "base/codepage.h"
#include "base/text.h"

namespace hs {
namespace {

// Installed values of the deployment settings (config.ini, section 服务). Base
// addresses are "scheme://host[:port]" without a trailing "/".
struct ServiceDefault {
  const char* key;
  const char* value;
};
constexpr ServiceDefault kServiceDefaults[] = {
    {"服务器", "127.0.0.1"},
    {"端口", "9999"},
    {"密钥", "HuanShuLinkKey16"},
    {"更新页", "http://127.0.0.1/update.html"},
    {"更新程序", "http://127.0.0.1/download/UpLoad.exe"},
    {"更新程序校验", ""},
    {"更新公钥", ""},
    {"下载最低速率", "1024"},
    {"下载最低速率时长", "30"},
    {"下载总时限", "1800"},
    {"语音服务器", "127.0.0.1"},
    {"语音应用", "d41b6e0c"},
    {"头像", "http://q1.qlogo.cn"},
    {"百度搜图", "http://image.baidu.com"},
    {"搜狗搜图", "http://pic.sogou.com"},
    {"国搜搜图", "http://image.chinaso.com"},
    {"360搜图", "http://image.so.com"},
    {"QQ音乐搜索", "http://s.music.qq.com"},
    {"QQ音乐MV搜索", "https://c.y.qq.com"},
    {"QQ音乐流", "http://ws.stream.qqmusic.qq.com"},
    {"QQ音乐图片", "http://imgcache.qq.com"},
    {"QQ音乐页面", "https://y.qq.com"},
    {"QQ音乐令牌", "5381"},
    {"网易云搜索", "http://s.music.163.com"},
    {"网易云图标", "http://s4.music.126.net/style/web2/img/default/default_album.jpg"},
    {"天气", "http://php.weather.sina.com.cn"},
    {"天气密码", "Hx7pQaM2rKd9VfTz"},
    {"笑话", "http://api.qingyunke.com"},
    {"笑话键", "free"},
    {"笑话应用", "0"},
    {"印章", "http://www.yzcopen.com"},
    {"举牌", "http://www.zhenbi.com"},
    {"特权账号", ""},
};

constexpr const char* kServiceSection = "服务";

constexpr const char* kLocal = "本机";

}  // namespace

bool saved(Context& ctx, const FileStatus& status) {
  if (status) return true;
  log_row(ctx, "提示", kLocal, "保存失败 " + utf8_to_gbk(status.error().text()));
  return false;
}

std::filesystem::path data_path(const std::filesystem::path& run_dir, GbkView relative) {
  // Converted first, so a GBK trail byte 0x5C is never taken for a backslash.
  std::string rel = gbk_to_utf8(relative);
  for (char& c : rel)
    if (c == '\\') c = '/';
  return std::filesystem::path(run_dir.string() + rel);
}

std::filesystem::path data_path(const Context& ctx, GbkView relative) {
  return data_path(ctx.run_dir, relative);
}

namespace {

// data_path kept per run directory and relative path: every event reads settings of the
// same few files. The reference holds until the next call.
const std::filesystem::path& kept_data_path(const Context& ctx, GbkView relative) {
  struct Entry {
    std::string run_dir;
    Gbk relative;
    std::filesystem::path path;
  };
  constexpr size_t kMaxKept = 32;
  thread_local std::vector<Entry> kept;
  for (const Entry& e : kept)
    if (e.relative == relative && e.run_dir == ctx.run_dir.native()) return e.path;
  if (kept.size() >= kMaxKept) kept.clear();
  kept.push_back({ctx.run_dir.native(), Gbk(relative), data_path(ctx, relative)});
  return kept.back().path;
}

}  // namespace

Gbk read_ini(Context& ctx, GbkView relative, GbkView section, GbkView key, GbkView def) {
  return ctx.ini.read(kept_data_path(ctx, relative), section, key, def);
}

bool write_ini(Context& ctx, GbkView relative, GbkView section, GbkView key, GbkView value) {
  return saved(ctx, ctx.ini.write(kept_data_path(ctx, relative), section, key, value));
}

bool ini_has_section_named(Context& ctx, GbkView relative, GbkView name) {
  return ctx.ini.has_section_named(kept_data_path(ctx, relative), name);
}

std::optional<Gbk> read_ini_if_section_named(Context& ctx, GbkView relative, GbkView name,
                                             GbkView key) {
  return ctx.ini.read_if_section_named(kept_data_path(ctx, relative), name, key);
}

Gbk setting(Context& ctx, GbkView section, GbkView key, GbkView def) {
  return read_ini(ctx, kConfigIni, section, key, def);
}

bool set_setting(Context& ctx, GbkView section, GbkView key, GbkView value) {
  return write_ini(ctx, kConfigIni, section, key, value);
}

Gbk service_default(GbkView key) {
  for (const auto& d : kServiceDefaults)
    if (key == d.key) return d.value;
  return {};
}

Gbk service_setting(Context& ctx, GbkView key) {
  // A missing or empty entry means the installed value: an empty address or key
  // can never be what an operator meant.
  Gbk value = setting(ctx, kServiceSection, key);
  return value.empty() ? service_default(key) : value;
}

bool is_master(Context& ctx, GbkView account) {
  if (account.empty()) return false;
  for (const Gbk& entry : split(setting(ctx, "基本配置", "主人QQ"), "|"))
    if (entry == account) return true;
  return false;
}

Gbk time_text(const DateTime& t) {
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second);
}

void log_row(Context& ctx, GbkView kind, GbkView source, GbkView content) {
  ctx.view.add_log_row(time_text(ctx.clock.now()), Gbk(kind), Gbk(source), Gbk(content));
}

void ensure_data_dir(Context& ctx) {
  // One level only: the run directory itself is the host's and is never made here.
  // A folder that cannot be made shows at the first write into it.
  if (ctx.files.stat(ctx.run_dir).directory) (void)ctx.files.make_dirs(data_path(ctx, kDataDir));
}

}  // namespace hs
