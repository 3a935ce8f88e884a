#include "commands/menu_store.h"

#include <algorithm>
#include <charconv>

#include "frame/config.h"

namespace hs {
namespace {

constexpr const char* kReplyKey = "返回";
constexpr const char* kImageKey = "图片";

bool is_number(GbkView text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every section of `relative` in file order, with its `key`, as an Entry {name, value}.
template <class Entry>
std::vector<Entry> section_entries(Context& ctx, GbkView relative, GbkView key) {
  const auto file = data_path(ctx, relative);
  std::vector<Entry> out;
  for (Gbk& name : ctx.ini.sections(file)) {
    Gbk value = ctx.ini.read(file, name, key);
    out.push_back({std::move(name), std::move(value)});
  }
  return out;
}

}  // namespace

std::vector<MenuEntry> menu_entries(Context& ctx) {
  return section_entries<MenuEntry>(ctx, kMenuIni, kReplyKey);
}

bool save_menu(Context& ctx, GbkView command, GbkView stored_reply) {
  return write_ini(ctx, kMenuIni, command, kReplyKey, stored_reply);
}

bool remove_menu(Context& ctx, GbkView command) {
  return saved(ctx, ctx.ini.remove_section(data_path(ctx, kMenuIni), command));
}

std::vector<MemeEntry> meme_entries(Context& ctx) {
  return section_entries<MemeEntry>(ctx, kMemeIni, kImageKey);
}

Gbk next_meme_number(Context& ctx) {
  const auto file = data_path(ctx, kMemeIni);
  const std::vector<Gbk> sections = ctx.ini.sections(file);
  long highest = static_cast<long>(sections.size());
  for (const Gbk& s : sections) {
    long n = 0;
    if (is_number(s)) std::from_chars(s.data(), s.data() + s.size(), n);
    highest = std::max(highest, n);
  }
  return std::to_string(highest + 1);
}

bool save_meme(Context& ctx, GbkView number, GbkView image) {
  return is_number(number) && write_ini(ctx, kMemeIni, number, kImageKey, image);
}

bool remove_meme(Context& ctx, GbkView number) {
  return is_number(number) && saved(ctx, ctx.ini.remove_section(data_path(ctx, kMemeIni), number));
}

}  // namespace hs
