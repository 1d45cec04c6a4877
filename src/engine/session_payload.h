// One closed stretch of a session, as the sync worker sends it.
#pragma once

#include "base/time.h"
#include "capture/activity_capture.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::engine {

using capture::AppIdentity;

struct SessionPayload {
  std::string session_id;
  std::optional<AppIdentity> last_app;
  std::optional<std::string> current_project;
  std::optional<std::string> last_domain;
  std::optional<std::string> last_page_title;
  std::optional<std::string> member_id;
  std::uint64_t active_seconds = 0;
  std::uint64_t idle_seconds = 0;
  std::uint64_t break_seconds = 0;
  Instant started_at{};
  Instant ended_at{};
  bool is_overtime = false;
  bool ended_by_end_day = false;
  bool operator==(const SessionPayload&) const = default;
};

}  // namespace vesk::engine
