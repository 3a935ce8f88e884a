// The expiry sweep, run by the control window's one-second timer: reminds each granted
// group once within 授权到期前 hours of its end, and at the end sends the expiry notice,
// leaves the group or switches it off, and tells the authorization master.
// The groups are known from a schedule by end date, made by a scan of 群授权.ini that
// runs again only when the file changed, a time budget's worth of sections a tick; so an
// idle tick looks at no group. A tick acts on at most kSweepBatch due groups (the
// earliest ends first), each read again first, and writes all their changes in one
// replacement of the file before it sends a word. A large file (kStagedFrom bytes on)
// is loaded and written in steps of one time budget, the timer ticking again at once
// meanwhile, so that events run between them: the file is replaced in the last step, the
// groups are told only then (a budget's worth a tick), and a change of the file before
// that (a hand edit, a grant) drops the write, which is planned again over the new
// content. A tick that falls due while another runs (a reply can pump the loop) is dropped.
// Needs: Context (clock, INI store, host, robot account), the reply in the configured mode.
#pragma once
#include "frame/context.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace hs {

inline constexpr size_t kSweepBatch = 500;
inline constexpr std::chrono::milliseconds kTickBudget{20};
inline constexpr uint64_t kStagedFrom = 1 << 20;

// How a tick paces its work.
struct SweepPace {
  // Says the tick's time is up (asked between pieces of work); null: after kTickBudget.
  std::function<bool()> spent;
  // 群授权.ini from this size on is loaded and written in steps; a smaller one at once.
  uint64_t staged_from = kStagedFrom;
};

// True while work is under way (a scan, a write in steps, groups still to be told): the
// caller ticks again at once rather than after its interval.
bool sweep_tick(Context& ctx, const SweepPace& pace = {});

}  // namespace hs
