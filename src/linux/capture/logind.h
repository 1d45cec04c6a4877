// The login manager (logind) on the system bus: our session and its lock state.
#pragma once

#include "capture/session_state.h"

#include <gio/gio.h>

#include <optional>
#include <string>

namespace vesk::platform::linux_impl {

inline constexpr const char* kLogindName = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
inline constexpr int kCallTimeoutMs = 1000;

// A private connection to the bus of `type` (so closing it touches no one else's), or null.
GDBusConnection* open_bus(GBusType type);
// The same for the system bus.
GDBusConnection* open_system_bus();

// The id to ask logind for: $XDG_SESSION_ID, else "auto" (the caller's own session).
std::string own_session_id();

// The object path of the session `id`; empty when logind does not know it or is absent.
std::string session_path(GDBusConnection* bus, const std::string& id);

// The session's LockedHint and Active; none when the session cannot be read.
std::optional<capture::SessionProperties> session_properties(GDBusConnection* bus, const std::string& path);

// A boolean member of an a{sv} dictionary; none when missing or of another type.
std::optional<bool> dict_bool(GVariant* dict, const char* key);

}  // namespace vesk::platform::linux_impl
