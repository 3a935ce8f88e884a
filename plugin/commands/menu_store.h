// The custom menus of 菜单.ini and the images of the meme store 斗图库.ini as lists to
// show and edit: what the control window's menu list and editor and the web console's
// pages read and write. Replies are kept as stored (line breaks as "\\n").
// Needs: Context (INI store, data directory).
#pragma once
#include <vector>

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

struct MenuEntry {
  Gbk command;  // the section name, the keyword members type
  Gbk reply;    // 返回, as stored
};

// The menus in file order.
std::vector<MenuEntry> menu_entries(Context& ctx);
// Writes 返回 of `command`'s section (a new command adds a section); whether it was saved.
bool save_menu(Context& ctx, GbkView command, GbkView stored_reply);
// Removes the command's whole section; whether it was saved.
bool remove_menu(Context& ctx, GbkView command);

struct MemeEntry {
  Gbk number;  // the section name: 1, 2, 3 ...
  Gbk image;   // 图片, an image code {…}.jpg
};

std::vector<MemeEntry> meme_entries(Context& ctx);
// The section a new image goes into: one past the highest number in use (and past the
// count), so an image is never written over another after one was removed.
Gbk next_meme_number(Context& ctx);
// Writes 图片 of section `number` (decimal digits only); whether it was saved.
bool save_meme(Context& ctx, GbkView number, GbkView image);
bool remove_meme(Context& ctx, GbkView number);

}  // namespace hs
