#include "sync/sync_round.h"

#include "sync/sync_requests.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <variant>

namespace vesk::sync {
namespace {

using api::SessionOutcome;
using api::SessionOutcomeReason;
using engine::PauseReason;
using engine::TrackingState;

// What a 2xx reply asks of the round beyond `success`.
struct ReplyNotes {
  bool other_client = false;
  bool refused = false;
};

ReplyNotes note_reply(SyncOutcome& outcome, const api::SyncResponseData& data) {
  outcome.success = true;
  if (data.freshToken) outcome.fresh_token = data.freshToken;
  const bool refused_or_newer =
      data.sessionOutcome == SessionOutcome::refused || data.sessionOutcome == SessionOutcome::other;
  if (data.sessionOutcome == SessionOutcome::refused &&
      data.sessionOutcomeReason == SessionOutcomeReason::tracking_paused)
    outcome.tracking_paused = true;
  ReplyNotes notes;
  notes.other_client = refused_or_newer && data.sessionOutcomeReason == SessionOutcomeReason::other_app_counts;
  notes.refused = refused_or_newer;
  return notes;
}

void mark_expired(TrackingState& s, SyncOutcome& outcome) {
  engine::expire_token(s, engine::ObservationOnExpiry::keep);
  outcome.expired = true;
}

bool is_status(const api::ApiError& e, std::uint16_t status) {
  const auto* server = std::get_if<api::Server>(&e);
  return server && server->status == status;
}

// How the queue walk goes on after a failed post.
enum class QueueStep { Next, Stop };

}  // namespace

void push_rotation(SyncOutcome& outcome, std::string session_id, std::uint64_t active_seconds) {
  outcome.rotations.emplace_back(std::move(session_id), active_seconds);
}

std::uint64_t overflow_seconds(const std::optional<double>& review_overflow, std::uint64_t counted,
                               std::uint64_t elapsed) {
  if (!review_overflow || !std::isfinite(*review_overflow) || *review_overflow <= 0) return 0;
  // The overflow moves time of this session into the next one; it can never be more
  // than the session itself ran and counted.
  const std::uint64_t bound = std::min(counted, elapsed);
  const double whole = std::floor(*review_overflow);
  if (whole >= static_cast<double>(bound)) return bound;
  return static_cast<std::uint64_t>(whole);
}

std::size_t stored_count(double observations_stored, std::size_t carried) {
  if (!(observations_stored > 0)) return 0;  // negative or not a number
  const double whole = std::trunc(observations_stored);
  if (whole >= static_cast<double>(carried)) return carried;
  return static_cast<std::size_t>(whole);
}

SyncOutcome sync_round(engine::Locked<TrackingState>& state, const std::optional<engine::SessionPayload>& payload,
                       const std::string& token, Instant now, const SignInCheck& check) {
  SyncOutcome outcome;

  // Phase 1: the queue, written back merged before anything is posted.
  std::vector<api::SyncRequest> to_send;
  {
    auto s = state.lock();
    if (check(*s)) {
      auto merged = merge_pending_sync(std::move(s->pending_sync));
      std::erase_if(merged, [&](const api::SyncRequest& r) { return is_refused(*s, r.session_id); });
      s->pending_sync = merged;
      to_send = std::move(merged);
    }
  }

  if (!to_send.empty()) {
    std::vector<api::SyncRequest> acknowledged;
    std::vector<api::SyncRequest> stayed;
    std::vector<std::string> refused;
    bool unauthorized = false;
    bool other_client = false;
    std::size_t i = 0;
    for (; i < to_send.size(); ++i) {
      auto reply = api::post_sync(token, to_send[i]);
      if (reply) {
        ReplyNotes notes = note_reply(outcome, *reply);
        other_client = other_client || notes.other_client;
        if (notes.refused) refused.push_back(to_send[i].session_id);
        acknowledged.push_back(to_send[i]);
        continue;
      }
      QueueStep step = QueueStep::Next;
      if (std::holds_alternative<api::Unauthorized>(reply.error())) {
        unauthorized = true;
        step = QueueStep::Stop;
      } else if (std::holds_alternative<api::RateLimited>(reply.error())) {
        step = QueueStep::Stop;
      } else if (is_status(reply.error(), 403)) {
        outcome.consent_needed = true;
        step = QueueStep::Stop;
      }
      if (step == QueueStep::Stop) break;
      stayed.push_back(to_send[i]);
    }
    // The entry that stopped the walk and every one after it were not posted.
    for (std::size_t j = i; j < to_send.size(); ++j) stayed.push_back(to_send[j]);

    // Phase 2: writing back.
    auto s = state.lock();
    if (check(*s)) {
      if (unauthorized) mark_expired(*s, outcome);
      // By value: entries added or merged meanwhile stay.
      std::erase_if(s->pending_sync, [&](const api::SyncRequest& r) { return !is_unacknowledged(acknowledged, r); });
      for (const auto& id : refused) record_refused_session(*s, id);
      if (other_client) {
        s->other_app_counts = true;
        outcome.other_app_counts = true;
      }
    } else {
      for (auto& r : stayed) outcome.leftovers.push_back(std::move(r));
      outcome.consent_needed = false;
    }
  }

  // Phase 3: the closing or the open-session request.
  if (outcome.expired || outcome.consent_needed) {
    if (!payload) return outcome;
    auto s = state.lock();
    if (check(*s)) {
      queue_sync_request(*s, build_sync_request(s->pending_hints, *payload, now).request);
    } else {
      outcome.leftovers.push_back(build_sync_request({}, *payload, now).request);
    }
    return outcome;
  }

  BuiltRequest built;
  const bool closing = payload.has_value();
  std::uint64_t counted = 0;
  std::uint64_t elapsed = 0;
  {
    auto s = state.lock();
    if (!check(*s)) {
      if (payload) outcome.leftovers.push_back(build_sync_request({}, *payload, now).request);
      return outcome;
    }
    if (payload) {
      built = build_sync_request(s->pending_hints, *payload, now);
    } else {
      const std::uint64_t unreported = s->active_seconds_delta + s->idle_seconds_delta + s->break_seconds_delta;
      if (unreported == 0 && s->pending_hints.empty()) return outcome;
      auto open = build_open_session_request(*s, now);
      if (!open) return outcome;
      built = std::move(*open);
      counted = s->session_active_seconds + s->session_idle_seconds + s->session_break_seconds;
      if (now > *s->session_started_at)
        elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now - *s->session_started_at).count());
    }
    if (is_refused(*s, built.request.session_id)) return outcome;
  }

  auto reply = api::post_sync(token, built.request);
  ReplyNotes notes;
  if (reply) notes = note_reply(outcome, *reply);

  auto s = state.lock();
  if (!check(*s)) {
    if (!reply) outcome.leftovers.push_back(std::move(built.request));
    return outcome;
  }
  if (reply) {
    s->retry_count = 0;
    if (!closing) {
      s->active_seconds_delta = 0;
      s->idle_seconds_delta = 0;
      s->break_seconds_delta = 0;
    }
    s->last_synced_at = now;
    const std::size_t k =
        std::min(stored_count(reply->observationsStored, built.observations), s->pending_hints.size());
    s->pending_hints.erase(s->pending_hints.begin(), s->pending_hints.begin() + static_cast<std::ptrdiff_t>(k));
    if (notes.other_client) {
      s->other_app_counts = true;
      outcome.other_app_counts = true;
    }
    if (notes.refused) {
      record_refused_session(*s, built.request.session_id);
    } else if (!closing && reply->rotateSession == true) {
      push_rotation(outcome, built.request.session_id,
                    overflow_seconds(reply->reviewOverflowSeconds, counted, elapsed));
    }
    return outcome;
  }

  const api::ApiError& error = reply.error();
  if (std::holds_alternative<api::Unauthorized>(error)) {
    mark_expired(*s, outcome);
  } else if (std::holds_alternative<api::RateLimited>(error)) {
    queue_sync_request(*s, std::move(built.request));
  } else if (is_status(error, 403)) {
    queue_sync_request(*s, std::move(built.request));
    outcome.consent_needed = true;
  } else if (closing) {
    queue_sync_request(*s, std::move(built.request));
    s->retry_count = 0;
  } else {
    s->retry_count += 1;
    if (s->retry_count >= 3) {
      queue_sync_request(*s, std::move(built.request));
      s->retry_count = 0;
    }
  }
  return outcome;
}

SyncOutcome sync_round(engine::Engine& engine, const std::optional<engine::SessionPayload>& payload,
                       const std::string& token, Instant now, const SignInCheck& check) {
  return sync_round(engine.state, payload, token, now, check);
}

}  // namespace vesk::sync
