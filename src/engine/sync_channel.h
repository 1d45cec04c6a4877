// The producers' side of the engine's sync channel: every stretch and request for the
// sync worker is put on it here.
//
// Producers of a closed stretch do, under "state lock":
//     auto p = engine::build_sync_payload(state, end);
//     if (p) engine::keep_unsent(state, *p);        // durable with the next save
// then, after releasing the lock, `persist_engine_state` and `send_finalize(engine, *p)`.
#pragma once

#include "engine/engine.h"
#include "engine/session.h"
#include "engine/sync_message.h"
#include "engine/tracking_state.h"

#include <expected>

namespace vesk::engine {

// Puts `message` on the channel; hands it back when the worker has ended. Never waits.
[[nodiscard]] std::expected<void, SyncMessage> send_sync_message(Engine& engine, SyncMessage message);
// Releases a message (a reply inside it is then seen as closed by its waiter).
void drop_sync_message(SyncMessage&& message);

// Counts the payload in `payloads_in_flight` and sends it as `Finalize`; a failed send
// drops it and takes the count back. The payload stays in `unsent_payloads` until the
// worker has handled it, so a stretch survives a crash before its post.
void send_finalize(Engine& engine, SessionPayload payload);
// The same for a payload already counted in `payloads_in_flight` (under "state lock").
void send_counted_finalize(Engine& engine, SessionPayload payload);
// Records a freshly closed stretch in the state, to be saved with it. The caller holds
// "state lock".
void keep_unsent(TrackingState& state, const SessionPayload& payload);
// Forgets a handled stretch; the caller holds "state lock".
void forget_unsent(TrackingState& state, const SessionPayload& payload);
// `payloads_in_flight` minus 1, never below 0.
void release_in_flight(Engine& engine);

}  // namespace vesk::engine
