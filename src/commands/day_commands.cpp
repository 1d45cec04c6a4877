#include "commands/day_commands.h"

#include "commands/engine_view_json.h"
#include "engine/engine_view.h"
#include "sync/status_refresh.h"

#include <fmt/format.h>

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's sized delete and
// warns falsely; Asio frees those frames with the matching call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

std::expected<engine::ReclaimAnswer, std::string> parse_reclaim_answer(std::string_view text) {
  if (text == "keep") return engine::ReclaimAnswer::keep;
  if (text == "break") return engine::ReclaimAnswer::break_;
  if (text == "discard") return engine::ReclaimAnswer::discard;
  return std::unexpected(fmt::format("unknown reclaim answer: {}", text));
}

namespace {

// The synchronous part of a day command: reads its argument and runs its operation.
std::expected<void, std::string> run_day_action(engine::Engine& engine, const CommandContext& ctx) {
  const std::string& name = ctx.name;
  if (name == "reclaim_answer") {
    auto args = ctx.args();
    if (!args) return std::unexpected(args.error());
    auto text = args->required_text("answer");
    if (!text) return std::unexpected(text.error());
    auto answer = parse_reclaim_answer(*text);
    if (!answer) return std::unexpected(answer.error());
    engine::engine_answer_reclaim(engine, *answer);
  } else if (name == "work_day_start") {
    auto args = ctx.args();
    if (!args) return std::unexpected(args.error());
    auto start_now = args->optional_flag("startNow");
    if (!start_now) return std::unexpected(start_now.error());
    engine::engine_start_day(engine, *start_now);
  } else if (name == "start_my_day") {
    engine::engine_start_my_day(engine);
  } else if (name == "work_day_end") {
    engine::engine_end_day(engine);
  } else if (name == "break_start") {
    engine::engine_start_break(engine);
  } else if (name == "break_end") {
    engine::engine_end_break(engine);
  }
  return {};
}

}  // namespace

rt::awaitable<CommandResult> day_command(CommandContext ctx) {
  auto engine = ctx.state<engine::Engine>("engine");
  if (!engine) co_return std::unexpected(engine.error());
  if (ctx.name == "status_refresh") {
    auto args = ctx.args();
    if (!args) co_return std::unexpected(args.error());
    auto forced = args->optional_flag("forced");
    if (!forced) co_return std::unexpected(forced.error());
    co_await sync::status_step(*engine, *forced);
  } else if (auto done = run_day_action(**engine, ctx); !done) {
    co_return std::unexpected(done.error());
  }
  co_return write_engine_view(engine::build_engine_view(**engine));
}

}  // namespace vesk::commands
