// Granting days to groups: the authorization master's private command
// "授权<group>*<days>" and the automatic grant when the robot is invited into a group.
// Needs: Context (INI store, host, clock, robot account; the view for the grant list),
// placeholder substitution for the entry notice.
#pragma once
#include <cstdint>
#include <optional>

#include "base/date_time.h"

#include "base/gbk.h"
#include "frame/context.h"

namespace hs {

// Acts on a private message (type 1) beginning with "授权" from `master` (non-empty):
// adds the days to the group's stored end (or to now when none is stored), switches
// the group on and answers the sender privately. A text without a day part, or whose
// group part has no digits, gets the format answer.
void grant_command(Context& ctx, const Event& ev, GbkView master);

// Adds `days` to a group's stored end (or to now when none is stored) and switches it
// on; the new end, or nothing when the group is no group number or it was not saved.
std::optional<DateTime> grant_days(Context& ctx, GbkView group, int64_t days);

// Event 2003, the robot invited into group `ev.source` by `ev.actor`: 10 accepts,
// 20 refuses. Accepting grants 自动授权天数 days from now while the group has free
// grants left and the day count is set.
int32_t invitation(Context& ctx, const Event& ev);

}  // namespace hs
