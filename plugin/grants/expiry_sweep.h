// The expiry sweep, run by the control window's one-second timer: reminds each granted
// group once within 授权到期前 hours of its end, and at the end sends the expiry notice,
// leaves the group or switches it off, and tells the authorization master.
// The groups are known from a schedule by end date, made by a scan of 群授权.ini that
// runs again only when the file changed, kScanBatch sections a tick; so an idle tick
// looks at no group. A tick acts on at most kSweepBatch due groups (the earliest ends
// first), each read again first, and writes all their changes in one replacement of
// the file before it sends a word. A tick that falls due while another runs (a reply
// can pump the loop) is dropped.
// Needs: Context (clock, INI store, host, robot account), the reply in the configured mode.
#pragma once
#include "frame/context.h"

#include <cstddef>

namespace hs {

inline constexpr size_t kSweepBatch = 500;
inline constexpr size_t kScanBatch = 50'000;

void sweep_tick(Context& ctx);

}  // namespace hs
