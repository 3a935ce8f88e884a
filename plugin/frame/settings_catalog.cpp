#include "frame/settings_catalog.h"

#include "base/codepage.h"
#include "frame/config.h"

namespace hs {
namespace {

constexpr const char* kAny = "any text";
constexpr const char* kNumber = "decimal digits";
constexpr const char* kMulti =
    "text, line breaks written as \\n; placeholders 【到期时间】 【自动授权天数】";
constexpr const char* kAddress = "scheme://host[:port], no trailing /";

// 服务 rows leave `fallback` empty: the installed default of config.h stands there.
constexpr SettingEntry kSettings[] = {
    {"config.ini", "基本配置", "机器人QQ", "empty: host calls name no account", kNumber,
     "the robot account, read at every event and named in every host call", "plug-in, host"},
    {"config.ini", "基本配置", "主人QQ", "nobody is a master", "account numbers separated by |",
     "the masters: they may use the master-only commands", "plug-in"},
    {"config.ini", "基本配置", "回复方式", "卡片回复",
     "文本回复, 卡片回复, 语音回复 (anything else: cards)",
     "how answers go out: text, card or voice", "plug-in"},
    {"config.ini", "基本配置", "卡片尾巴", "none", kAny, "the tail line of card replies",
     "plug-in"},
    {"config.ini", "基本配置", "尾巴图标", "none", kAny, "the icon of the card tail", "plug-in"},
    {"config.ini", "基本配置", "斗图系统", "collection off", "收集图片 or empty",
     "收集图片 while posted images are collected into the meme store", "plug-in"},
    {"config.ini", "基本配置", "搜图", "搜狗", "百度, 国搜, 360, 搜狗", "the image-search engine",
     "plug-in"},
    {"config.ini", "基本配置", "点歌", "网易云", "QQ, 网易云", "the song-search service",
     "plug-in"},
    {"config.ini", "授权配置", "主人", "nobody can grant", "one account number",
     "the authorization master: grants groups in private chat, receives the notices", "plug-in"},
    {"config.ini", "授权配置", "被邀请进群", "拒绝", "同意, 拒绝",
     "whether group invitations are accepted", "plug-in"},
    {"config.ini", "授权配置", "自动授权天数", "no automatic grant", kNumber,
     "days granted when the robot joins a group", "plug-in"},
    {"config.ini", "授权配置", "免费授权次数", "0 (no automatic grant)", kNumber,
     "how many automatic grants one group may receive in all", "plug-in"},
    {"config.ini", "授权配置", "通知", "假", "真, 假",
     "真: tell the authorization master about invitations and expiries", "plug-in"},
    {"config.ini", "授权配置", "机器人进群提示", "an empty notice", kMulti,
     "sent to a group after an automatic grant", "plug-in"},
    {"config.ini", "授权配置", "授权到期前", "0", kNumber,
     "hours before the end from which the reminder is sent", "plug-in"},
    {"config.ini", "授权配置", "授权到期将", "不处理群消息", "自动退群, 不处理群消息",
     "at the end of a grant: leave the group or stay silent", "plug-in"},
    {"config.ini", "授权配置", "授权欲到期提示", "an empty reminder", kMulti,
     "sent to a group before its grant ends", "plug-in"},
    {"config.ini", "授权配置", "授权到期提示", "an empty notice", kMulti,
     "sent to a group when its grant ends", "plug-in"},
    {"config.ini", "杂项", "发音人", "aisxyan", kAny, "the speech voice of voice replies",
     "plug-in"},
    {"config.ini", "杂项", "语速", "0", kNumber, "the speech speed", "plug-in"},
    {"config.ini", "杂项", "音量", "10", kNumber, "the speech volume", "plug-in"},
    {"config.ini", "杂项", "删除缓存文件", "1 when the key is missing; present and empty: keep",
     "1 or anything else", "1: delete the PCM and SILK files after each voice reply", "plug-in"},
    {"config.ini", "杂项", "test", "off", "1 or anything else",
     "1: log every message of the game link", "plug-in"},
    {"config.ini", "杂项", "自启", "off", "1 or anything else",
     "1: open the control window at start", "plug-in"},
    {"config.ini", "<群号>", "白名单", "nobody", "account numbers, each followed by *",
     "members of that group kept out of kicks and the inactive list", "plug-in"},
    {"config.ini", "服务", "服务器", "", "host name or address", "the game service's host",
     "plug-in, host"},
    {"config.ini", "服务", "端口", "", "1 to 65535",
     "the game service's port (the demo keeps one that is set)", "plug-in, host"},
    {"config.ini", "服务", "密钥", "", "16 characters", "the link key shared with the game service",
     "plug-in, host"},
    {"config.ini", "服务", "TLS", "empty: the plain link (for the loopback or a private network)",
     "cert:SHA-256 of the service's certificate (64 hexadecimal digits) or psk:KEY (16 "
     "characters or more)",
     "TLS on the game link: the service's certificate pinned, or a pre-shared key", "plug-in"},
    {"config.ini", "服务", "自动重连", "off: one automatic attempt, then the 重新连接 button",
     "1 or anything else",
     "1: a link that cannot be made is tried again by itself, 1 s doubling to 60 s", "plug-in"},
    {"config.ini", "服务", "OneBot令牌",
     "none (ONEBOT_ACCESS_TOKEN in the environment comes first)", kAny,
     "the OneBot implementation's access token (keep config.ini chmod 600)", "host"},
    {"config.ini", "服务", "控制台端口", "off: no web console", "1 to 65535",
     "the port of the web console served by the plug-in", "plug-in"},
    {"config.ini", "服务", "控制台地址", "127.0.0.1", "an IP address of this machine",
     "the address the web console listens on (any other than loopback needs 控制台口令)",
     "plug-in"},
    {"config.ini", "服务", "控制台口令", "none: the console cannot be logged in to",
     "any text: the console or Core.exe --set-console-password stores its salted hash",
     "the web console's password, stored only as a salted scrypt hash", "plug-in"},
    {"config.ini", "服务", "论坛", "https://bbs.talvex.example", kAddress,
     "the forum page of the about box", "plug-in"},
    {"config.ini", "服务", "更新页", "", "address",
     "the update page (present and empty: no update check, as in a package's instances)",
     "plug-in"},
    {"config.ini", "服务", "更新程序", "", "address",
     "where a missing UpLoad.exe is downloaded from", "plug-in"},
    {"config.ini", "服务", "更新程序校验", "", "64 hex digits",
     "SHA-256 of the downloaded UpLoad.exe (empty: none is run)", "plug-in"},
    {"config.ini", "服务", "网页连接超时", "10", "seconds",
     "the longest a web lookup may take to connect", "plug-in"},
    {"config.ini", "服务", "网页超时", "30", "seconds", "the longest a web lookup may take in all",
     "plug-in"},
    {"config.ini", "服务", "网页最低速率", "1", "bytes per second",
     "a web lookup slower than this for 10 s is ended", "plug-in"},
    {"config.ini", "服务", "更新公钥", "", "64 hex digits (an Ed25519 public key)",
     "the key that update archives must be signed with (empty: a new version is reported, nothing "
     "installed)",
     "plug-in"},
    {"config.ini", "服务", "下载最低速率", "1024", "bytes per second",
     "a download slower than this for 下载最低速率时长 seconds is ended", "plug-in"},
    {"config.ini", "服务", "下载最低速率时长", "30", "seconds",
     "how long a download may stay below 下载最低速率", "plug-in"},
    {"config.ini", "服务", "下载总时限", "1800", "seconds",
     "the longest a download may take in all", "plug-in"},
    {"config.ini", "服务", "语音服务器", "", "host name or address", "the speech service's server",
     "plug-in"},
    {"config.ini", "服务", "语音应用", "", kAny, "the speech service's application id", "plug-in"},
    {"config.ini", "服务", "头像", "", kAddress, "the avatar service of voice replies", "plug-in"},
    {"config.ini", "服务", "百度搜图", "", kAddress, "image engine 百度", "plug-in"},
    {"config.ini", "服务", "搜狗搜图", "", kAddress, "image engine 搜狗", "plug-in"},
    {"config.ini", "服务", "国搜搜图", "", kAddress, "image engine 国搜", "plug-in"},
    {"config.ini", "服务", "360搜图", "", kAddress, "image engine 360", "plug-in"},
    {"config.ini", "服务", "QQ音乐搜索", "", kAddress, "QQ Music song search", "plug-in"},
    {"config.ini", "服务", "QQ音乐MV搜索", "", kAddress, "QQ Music MV search", "plug-in"},
    {"config.ini", "服务", "QQ音乐流", "", kAddress, "QQ Music stream", "plug-in"},
    {"config.ini", "服务", "QQ音乐图片", "", kAddress, "QQ Music pictures", "plug-in"},
    {"config.ini", "服务", "QQ音乐页面", "", kAddress, "QQ Music pages", "plug-in"},
    {"config.ini", "服务", "QQ音乐令牌", "", kNumber, "QQ Music's anonymous g_tk value", "plug-in"},
    {"config.ini", "服务", "网易云搜索", "", kAddress, "NetEase song search", "plug-in"},
    {"config.ini", "服务", "网易云图标", "", "full link", "NetEase's source icon", "plug-in"},
    {"config.ini", "服务", "天气", "", kAddress, "the weather service", "plug-in"},
    {"config.ini", "服务", "天气密码", "", kAny, "the weather service's password", "plug-in"},
    {"config.ini", "服务", "笑话", "", kAddress, "the joke service", "plug-in"},
    {"config.ini", "服务", "笑话键", "", kAny, "the joke service's public key", "plug-in"},
    {"config.ini", "服务", "笑话应用", "", kAny, "the joke service's app id", "plug-in"},
    {"config.ini", "服务", "印章", "", kAddress, "the seal site", "plug-in"},
    {"config.ini", "服务", "举牌", "", kAddress, "the placard site", "plug-in"},
    {"config.ini", "服务", "特权账号", "", "account numbers separated by |",
     "accounts allowed the privileged game commands 发布通知 and 充值幻币", "plug-in"},
    {"群授权.ini", "<群号>", "开关", "开", "开, 关", "the group's switch: 关 answers nothing there",
     "plug-in"},
    {"群授权.ini", "<群号>", "授权到期", "no grant", "date-time text 2030年1月1日[8时[5分[9秒]]]",
     "the end of the group's grant", "plug-in"},
    {"群授权.ini", "<群号>", "发送记录", "no reminder sent", "1 or empty",
     "the reminder before the end was sent", "plug-in"},
    {"群授权.ini", "<群号>", "斗图系统", "off", "开始斗图 or empty",
     "the meme battle is on in that group", "plug-in"},
    {"次数记录.ini", "<群号>", "记录", "0", kNumber, "automatic grants the group has received",
     "plug-in"},
    {"菜单.ini", "<关键词>", "返回", "-", kMulti,
     "the answer to the custom menu keyword (the section name)", "plug-in"},
    {"斗图库.ini", "<序号>", "图片", "-", "image code {…}.jpg",
     "one collected image of the meme store", "plug-in"},
};

// The text is put together in GBK, as the tables hold it, and converted once.
std::string u8(GbkView gbk) { return std::string(gbk); }

std::string cell(std::string text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

}  // namespace

std::span<const SettingEntry> settings_catalog() { return kSettings; }

std::string settings_markdown() {
  std::string md =
      "# Settings\n\n"
      "Generated from the code's own table (`Core.exe --list-settings`); do not edit by hand.\n\n"
      "The data files live in the folder `幻枢/` of the run directory. They are INI text in "
      "**GBK**\n"
      "(code page 936) with **CR LF** line ends. A file saved as UTF-8 (whole, or lines appended "
      "from a\n"
      "UTF-8 terminal), or with a UTF-8 byte-order mark, is converted to GBK at start, the "
      "original kept\n"
      "beside it as `NAME.utf8.bak`; a file that is neither is named in the log with its first bad "
      "offset.\n"
      "A line that is valid in both encodings stays GBK unless the file opens with the mark or the "
      "line\n"
      "holds a UTF-8 character of three or more bytes (every hanzi takes three in UTF-8; GBK hanzi "
      "whose\n"
      "bytes are also valid UTF-8, such as `小猫` or `谢谢`, read as two-byte characters and stay).\n"
      "Section and key names are matched without regard to ASCII case; values are read when used, "
      "so an\n"
      "edit takes effect at the next event. Multi-line texts are stored on one line with `\\n`.\n"
      "`<群号>` stands for a group number, `<关键词>` for a menu keyword, `<序号>` for 1, 2, 3 "
      "….\n";
  std::string file;
  for (const SettingEntry& e : kSettings) {
    if (file != e.file) {
      file = e.file;
      md += "\n## " + u8(e.file) +
            "\n\n| Section | Key | Missing or empty | Values | Meaning | Read by |\n"
            "|---|---|---|---|---|---|\n";
    }
    Gbk fallback = *e.fallback ? Gbk(e.fallback) : service_default(e.key);
    if (fallback.empty())
      fallback = "none";
    else if (!*e.fallback)
      fallback = "`" + fallback + "`";
    md += "| " + cell(u8(e.section)) + " | " + cell(u8(e.key)) + " | " + cell(u8(fallback)) +
          " | " + cell(u8(e.allowed)) + " | " + cell(u8(e.meaning)) + " | " + e.reader + " |\n";
  }
  return gbk_to_utf8(md);
}

}  // namespace hs
