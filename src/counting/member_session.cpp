#include "counting/member_session.h"

#include "api/day_action.h"
#include "auth/identity.h"
#include "auth/stale_tokens.h"
#include "auth/token_store.h"
#include "base/log.h"
#include "engine/sync_channel.h"
#include "sync/member_sign_out.h"
#include "sync/orphan_buffer.h"
#include "sync/status_refresh.h"
#include "sync/sync_requests.h"
#include "sync/tokens.h"

#include <filesystem>
#include <system_error>

namespace vesk::counting {

using engine::Engine;
using engine::MemberStart;
using engine::PauseReason;
using engine::SignOut;
using engine::TrackingState;

namespace {

auth::AppDataDir data_dir(const Engine& engine) {
  if (!engine.app) return std::unexpected(std::string("no application handle"));
  return engine.app->app_data_dir();
}

void remove_orphan_buffer(const Engine& engine) {
  if (!engine.app) return;
  auto path = sync::orphan_buffer_path(*engine.app);
  if (!path) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

}  // namespace

rt::awaitable<void> session_start_task(std::shared_ptr<Engine> engine) { co_await start_session(engine); }

rt::awaitable<void> start_session(std::shared_ptr<Engine> engine) {
  const auth::AppDataDir dir = data_dir(*engine);
  auto loaded = auth::load_identity(dir);
  std::optional<auth::Identity> identity = loaded ? *loaded : std::nullopt;
  const std::optional<std::string> identity_member =
      identity ? std::optional<std::string>(identity->member_id) : std::nullopt;

  // The member whose data this machine still holds, when it is not the one signing in.
  std::optional<std::string> previous = sync::read_member_id(*engine);
  if (previous == identity_member) previous.reset();

  if (identity && previous) {
    engine->session_live.store(false);
    sync::clear_member_status(*engine);
    co_await finish_member_session(engine);
    const std::string account = *previous;
    co_await rt::run_blocking([&] { auth::retire_token(dir, account, sync::token_store(*engine)); });
    sync::clear_member_status(*engine);
  }

  const Instant now = engine->clock.wall_now();
  {
    auto st = engine->state.lock();
    TrackingState& s = *st;
    const bool same_member = s.member_id == identity_member;
    // A member left without a (readable) identity keeps its unsent requests for its
    // return instead of losing them.
    std::vector<api::SyncRequest> kept_for_previous;
    std::optional<std::string> holder = !same_member ? s.member_id : std::nullopt;
    if (!same_member) {
      if (holder && !identity) kept_for_previous = std::move(s.pending_sync);
      s.pending_sync.clear();
    }

    bool adopted = false;
    std::optional<sync::OrphanBuffer> buffer = engine->app ? sync::read_orphan_buffer(*engine->app) : std::nullopt;
    if (buffer && identity_member && buffer->member_id == *identity_member) {
      s.pending_sync.insert(s.pending_sync.end(), std::make_move_iterator(buffer->payloads.begin()),
                            std::make_move_iterator(buffer->payloads.end()));
      s.pending_sync = sync::merge_pending_sync(std::move(s.pending_sync));
      remove_orphan_buffer(*engine);
      adopted = true;
    } else if (buffer && ((previous && buffer->member_id == *previous) || (holder && buffer->member_id == *holder))) {
      // The previous member's buffer stays for that member's return.
    } else {
      remove_orphan_buffer(*engine);
    }
    if (!kept_for_previous.empty()) sync::write_orphan_buffer(*engine, *holder, std::move(kept_for_previous));

    s.token_expired = false;
    if (s.last_pause_reason == PauseReason::token_expired) s.last_pause_reason.reset();
    s.resumed_at = now;

    if (!identity) {
      s.awaiting_start = false;
      if (s.last_pause_reason == PauseReason::awaiting_start) s.last_pause_reason.reset();
      s.member_id.reset();
    } else {
      {
        auto book = engine->start_book.lock();
        auto it = book->members.find(identity->member_id);
        if (it == book->members.end()) {
          MemberStart entry;
          entry.started = (same_member && !s.awaiting_start) || adopted;
          it = book->members.emplace(identity->member_id, entry).first;
        }
        const bool started = it->second.started;
        engine::write_start_day(*engine, *book);
        s.awaiting_start = !started;
        if (!started)
          s.last_pause_reason = PauseReason::awaiting_start;
        else if (s.last_pause_reason == PauseReason::awaiting_start)
          s.last_pause_reason.reset();
      }
      s.member_id = identity->member_id;
    }
    s.org_id = identity ? std::optional<std::string>(identity->org_id) : std::nullopt;
    auto ms = engine->status.lock();
    sync::reset_member_status(*ms);
  }
  engine::persist_engine_state(*engine);
  sync::reset_backoff(*engine);
  engine->session_live.store(true);
  engine->changed.notify();
  (void)co_await sync::status_step(engine, true);
}

rt::awaitable<void> finish_member_session(std::shared_ptr<Engine> engine) {
  const Instant now = engine->clock.wall_now();
  std::optional<std::string> member;
  {
    auto st = engine->state.lock();
    if (auto payload = engine::build_sync_payload(*st, now))
      sync::queue_sync_request(*st, sync::build_sync_request(st->pending_hints, *payload, now).request);
    member = st->member_id;
  }
  engine::persist_engine_state(*engine);

  auto [reply, waiter] = async::make_reply();
  bool answered = false;
  if (auto sent = engine::send_sync_message(*engine, SignOut{member, now, std::move(reply)}); sent) {
    answered = co_await waiter.wait();
  } else {
    engine::drop_sync_message(std::move(sent.error()));
  }
  if (!answered) co_await sync::sign_out_member(engine, member, now);
}

}  // namespace vesk::counting
