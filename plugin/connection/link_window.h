// The link as the control window drives it: one connection over Qt's socket on the
// window's loop, kept for the plug-in's lifetime and reached by the chat commands
// through ctx.link. The window calls these at its events; the close question itself
// is the window's, and its Yes ends in link_window_destroyed.
// Needs: Context; a Qt application object on the window's thread.
#pragma once
#include "frame/context.h"

namespace hs {

// Window created: connect to the service (log rows, test mode, settings loaded into
// the window on success; the reconnect button shown on failure). Sets ctx.link.
void link_window_created(Context& ctx);
// "重新连接" clicked.
void link_reconnect_clicked(Context& ctx);
// Window destroyed: end the connection and clear the connected flag.
void link_window_destroyed(Context& ctx);

}  // namespace hs
