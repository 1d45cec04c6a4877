#include "sync/member_sign_out.h"

#include "api/day_action.h"
#include "base/log.h"
#include "sync/orphan_buffer.h"
#include "sync/status_refresh.h"
#include "sync/sync_round.h"
#include "sync/tokens.h"

namespace vesk::sync {

using engine::Engine;
using engine::PendingDayAction;
using engine::SessionPayload;
using engine::TrackingState;

std::optional<std::string> read_member_id(Engine& engine) { return engine.state.lock()->member_id; }

void clear_member_status(Engine& engine) {
  {
    auto st = engine.state.lock();
    auto ms = engine.status.lock();
    reset_member_status(*ms);
  }
  reset_backoff(engine);
}

rt::awaitable<void> sign_out_member(std::shared_ptr<Engine> engine, std::optional<std::string> member_id, Instant at) {
  std::optional<std::string> token;
  if (member_id) {
    const std::string account = *member_id;
    auto read = co_await rt::run_blocking([&] { return read_member_token(*engine, account); });
    if (read && *read) token = std::move(**read);
  }

  std::optional<PendingDayAction> day_action;
  bool same = false;
  {
    auto st = engine->state.lock();
    if (st->pending_day_action && st->pending_day_action->on == local_date(at, st->pending_day_action->tz))
      day_action = st->pending_day_action;
    same = st->member_id == member_id;
  }

  bool wiped = false;
  if (same) {
    if (token) {
      SignInCheck check = [&member_id](const TrackingState& s) { return s.member_id == member_id; };
      const Instant now = engine->clock.wall_now();
      SyncOutcome outcome =
          co_await rt::run_blocking([&] { return sync_round(*engine, std::nullopt, *token, now, check); });
      if (member_id && !outcome.leftovers.empty()) {
        // The file's read and rewrite must not interleave with another writer.
        auto st = engine->state.lock();
        write_orphan_buffer(*engine, *member_id, std::move(outcome.leftovers));
      }
    }
    {
      auto st = engine->state.lock();
      if (st->member_id == member_id) {
        std::vector<api::SyncRequest> queue = std::move(st->pending_sync);
        if (member_id) write_orphan_buffer(*engine, *member_id, std::move(queue));
        // Stretches still on their way to the worker are not this state's to wipe.
        std::vector<SessionPayload> in_transit = std::move(st->unsent_payloads);
        *st = TrackingState{};
        st->unsent_payloads = std::move(in_transit);
        wiped = true;
      }
    }
    if (day_action && token) {
      const api::DayAction action = day_action->action;
      auto posted = co_await rt::run_blocking([&] { return api::post_day_action(*token, action); });
      if (!posted)
        logf("sign out: POST day {} failed: {}", api::day_action_text(action), api::api_error_text(posted.error()));
    }
  }
  if (wiped) log_line("sign out: member state wiped");
  persist_engine_state(*engine);
}

}  // namespace vesk::sync
