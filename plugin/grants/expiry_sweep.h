// The expiry sweep, run by the control window's one-second timer: reminds each granted
// group once within 授权到期前 hours of its end, and at the end sends the expiry notice,
// leaves the group or switches it off, and tells the authorization master.
// A tick acts on at most kSweepBatch due groups (the first in file order), so a burst
// of expiries is spread over ticks and events are served between them.
// A tick that falls due while another runs (a reply can pump the loop) is dropped.
// Needs: Context (clock, INI store, host, robot account), the reply in the configured mode.
#pragma once
#include "frame/context.h"

#include <cstddef>

namespace hs {

inline constexpr size_t kSweepBatch = 20;

void sweep_tick(Context& ctx);

}  // namespace hs
