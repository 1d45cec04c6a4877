// The sync channel and its one worker: every service request that carries counted time
// goes through `sync_worker`, one `SyncMessage` at a time, in the order sent.
//
// Producers of a closed stretch do, under "state lock":
//     auto p = engine::build_sync_payload(state, end);
//     if (p) sync::keep_unsent(state, *p);          // durable with the next save
// then, after releasing the lock, `persist_engine_state` and `send_finalize(engine, *p)`.
#pragma once

#include "base/async.h"
#include "base/runtime.h"
#include "engine/engine.h"
#include "engine/session.h"
#include "engine/sync_message.h"
#include "engine/tracking_state.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::sync {

// Puts `message` on the channel; hands it back when the worker has ended. Never waits.
std::expected<void, engine::SyncMessage> send_sync_message(engine::Engine& engine, engine::SyncMessage message);
// Releases a message (a reply inside it is then seen as closed by its waiter).
void drop_sync_message(engine::SyncMessage&& message);

// Counts the payload in `payloads_in_flight` and sends it as `Finalize`; a failed send
// drops it and takes the count back. The payload stays in `unsent_payloads` until the
// worker has handled it, so a stretch survives a crash before its post.
void send_finalize(engine::Engine& engine, engine::SessionPayload payload);
// The same for a payload already counted in `payloads_in_flight` (under "state lock").
void send_counted_finalize(engine::Engine& engine, engine::SessionPayload payload);
// Records a freshly closed stretch in the state, to be saved with it. The caller holds
// "state lock".
void keep_unsent(engine::TrackingState& state, const engine::SessionPayload& payload);
// Forgets a handled stretch; the caller holds "state lock".
void forget_unsent(engine::TrackingState& state, const engine::SessionPayload& payload);
// `payloads_in_flight` minus 1, never below 0.
void release_in_flight(engine::Engine& engine);

// The task body. Before its first message it hands the stretches that an earlier run
// kept but never handled to itself, oldest first. Ends when every sender is gone.
rt::awaitable<void> sync_worker(engine::SyncReceiver rx, std::shared_ptr<engine::Engine> engine);

// Takes `sync_rx` under "sync rx lock" and starts the worker on `ex`; false when the
// receiver was taken before.
bool start_sync_worker(const rt::Executor& ex, std::shared_ptr<engine::Engine> engine);

// Completes a one-shot reply; a waiter that has already given up is ignored.
void complete_flush_reply(async::ReplySender& reply);

// "periodic" for a round without payload, else "finalize:" and the first 8 characters of
// the session id.
std::string round_label(const std::optional<engine::SessionPayload>& payload);

// A payload that cannot be sent now goes to the pending queue (the signed-in member's),
// the orphan buffer (another member's), or is dropped (no member while one is signed in).
void defer_finalize(engine::Engine& engine, const engine::SignInStamp& stamp,
                    const engine::SessionPayload& payload, std::string_view reason);

}  // namespace vesk::sync
