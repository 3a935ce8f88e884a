// What the export layer asks of the control window.
// Needs: the plug-in's Context; the window attaches itself to its view
// (ControlView::attach_window_view) from creation to destruction.
#pragma once
#include <string>

#include "frame/context.h"
#include "frame/seams.h"

namespace hs {

struct WindowHooks;  // window/window_hooks.h

// Opens the control window as a non-modal window (creating it, and so connecting the
// link, when it does not exist); later calls show the existing window.
void open_control_window(Context& ctx);
// Closes and destroys the window without asking (host shut-down).
void close_control_window(Context& ctx);
bool control_window_exists();

// The open window as the plug-in's control view; nullptr while there is none.
ControlView* control_window_view();
// Saves a picture of the window with page `page` (0 to 3) shown to a PNG file
// (UTF-8 path). False when there is no window, no such page or the file cannot be written.
bool save_window_screenshot(const std::string& png_path, int page);
// Replaces what the next window created runs at its events (the default wires the real
// modules and modal message boxes).
void set_control_window_hooks(const WindowHooks& hooks);

}  // namespace hs
