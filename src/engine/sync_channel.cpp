#include "engine/sync_channel.h"

#include <algorithm>

namespace vesk::engine {

std::expected<void, SyncMessage> send_sync_message(Engine& engine, SyncMessage message) {
  return engine.sync_tx.send(std::move(message));
}

void drop_sync_message(SyncMessage&& message) {
  SyncMessage gone = std::move(message);
  (void)gone;
}

void release_in_flight(Engine& engine) {
  std::uint64_t n = engine.payloads_in_flight.load();
  while (n > 0 && !engine.payloads_in_flight.compare_exchange_weak(n, n - 1)) {}
}

void keep_unsent(TrackingState& state, const SessionPayload& payload) { state.unsent_payloads.push_back(payload); }

void forget_unsent(TrackingState& state, const SessionPayload& payload) {
  auto& list = state.unsent_payloads;
  if (auto it = std::find(list.begin(), list.end(), payload); it != list.end()) list.erase(it);
}

void send_counted_finalize(Engine& engine, SessionPayload payload) {
  if (auto sent = send_sync_message(engine, Finalize{std::move(payload)}); !sent) {
    // The worker is gone (the process is ending); the stretch stays in unsent_payloads.
    drop_sync_message(std::move(sent.error()));
    release_in_flight(engine);
  }
}

void send_finalize(Engine& engine, SessionPayload payload) {
  engine.payloads_in_flight.fetch_add(1);
  send_counted_finalize(engine, std::move(payload));
}

}  // namespace vesk::engine
