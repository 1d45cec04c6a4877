// The sync channel and its one worker: every service request that carries counted time
// goes through `sync_worker`, one `SyncMessage` at a time, in the order sent.
//
// Its producers are in engine/sync_channel.h.
#pragma once

#include "base/async.h"
#include "base/runtime.h"
#include "engine/engine.h"
#include "engine/session.h"
#include "engine/sync_channel.h"
#include "engine/sync_message.h"
#include "engine/tracking_state.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::sync {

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
void defer_finalize(engine::Engine& engine, const engine::SignInStamp& stamp, const engine::SessionPayload& payload,
                    std::string_view reason);

}  // namespace vesk::sync
