// What the export layer asks of the control window.
// Needs: the plug-in's Context (its view pointer is set to the window while it exists).
#pragma once
#include "frame/context.h"

namespace hs {

// Opens the control window as a non-modal window (creating it, and so connecting the
// link, when it does not exist); later calls show the existing window.
void open_control_window(Context& ctx);
// Closes and destroys the window without asking (host shut-down).
void close_control_window(Context& ctx);
bool control_window_exists();

}  // namespace hs
