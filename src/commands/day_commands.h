// The day commands: each runs at most one engine operation, then answers with a fresh
// engine view, so the panel always shows the outcome of its own action.
#pragma once

#include "base/runtime.h"
#include "commands/command_context.h"
#include "engine/day_actions.h"

#include <expected>
#include <string>
#include <string_view>

namespace vesk::commands {

// "keep", "break", "discard", byte for byte; else "unknown reclaim answer: {}".
[[nodiscard]] std::expected<engine::ReclaimAnswer, std::string> parse_reclaim_answer(std::string_view text);

// engine_state, status_refresh, reclaim_answer, work_day_start, start_my_day, work_day_end,
// break_start, break_end, told apart by `ctx.name`.
rt::awaitable<CommandResult> day_command(CommandContext ctx);

}  // namespace vesk::commands
