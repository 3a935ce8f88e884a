// The command block: every command family's rows in block order, and the one runner
// that tests each row against an event, applies the master test with its refusal,
// and calls the handler. Every matching row runs; a handler returning Flow::EndBlock
// (a custom menu match) ends the block.
// The block is run through an index of its rows by the first byte a message must have
// for each: a message is tested only against the rows it can start, in block order.
// Needs: Context (settings for the master test, the reply in the configured mode).
#pragma once
#include <span>

#include "frame/context.h"
#include "rows/command_row.h"

namespace hs {

// A family offers its rows; the block calls it for every event it runs.
using Family = std::span<const CommandRow> (*)();

// The families in block order.
std::span<const Family> command_block();

// Runs `families` in order over `ev`. Refusals and answers go out as group messages
// (type 2, subtype 0) to the event's source and sender.
Flow run_families(Context& ctx, const Event& ev, std::span<const Family> families);

// Runs the whole block over `ev`, as run_families(ctx, ev, command_block()) does.
Flow run_command_block(Context& ctx, const Event& ev);

}  // namespace hs
