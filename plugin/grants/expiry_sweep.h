// The expiry sweep, run by the control window's one-second timer: reminds each granted
// group once within 授权到期前 hours of its end, and at the end sends the expiry notice,
// leaves the group or switches it off, and tells the authorization master.
// A tick that falls due while another runs (a reply can pump the loop) is dropped.
// Needs: Context (clock, INI store, host, robot account), the reply in the configured mode.
#pragma once
#include "frame/context.h"

namespace hs {

void sweep_tick(Context& ctx);

}  // namespace hs
