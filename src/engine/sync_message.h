// The items of the engine's sync channel.
#pragma once

#include "base/async.h"
#include "base/time.h"
#include "engine/session.h"

#include <optional>
#include <string>
#include <variant>

namespace vesk::engine {

struct Finalize {
  SessionPayload payload;
};
struct SyncNow {};
struct SignOut {
  std::optional<std::string> member_id;
  Instant at{};
  async::ReplySender reply;
};
struct Flush {
  async::ReplySender reply;
};

using SyncMessage = std::variant<Finalize, SyncNow, SignOut, Flush>;

using SyncSender = async::Sender<SyncMessage>;
using SyncReceiver = async::Receiver<SyncMessage>;

}  // namespace vesk::engine
