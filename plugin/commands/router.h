// The event router behind EventFun: reads the robot account and the authorization
// master, handles the special events (12001, amount notice, grant command,
// invitation), the plug-in switch commands and the group gate, then runs the command
// block. Returns the host's result code: 10/20 for an invitation, 2 when the gate
// stops a group message or a custom menu matched, 1 otherwise.
// Needs: Context (settings, host, the connected flag, the reply in the configured mode).
#pragma once
#include <cstdint>

#include "frame/context.h"

namespace hs {

int32_t route_event(Context& ctx, const Event& ev);

}  // namespace hs
