// The capture back end as the engine sees it: one activity sample per tick, the stream
// of system events, and the active tab of a supported browser.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::capture {

// An application as the engine compares it: `id` lower case, `name` as shown.
struct AppIdentity {
  std::string id;
  std::string name;
  // The process of the window it was read from, 0 when not known. Two windows of one app
  // are the same app, so it takes no part in the comparison.
  int pid = 0;
  bool operator==(const AppIdentity& other) const { return id == other.id && name == other.name; }
};

// Forms the identity from a bundle identifier and a display name, either of which may be
// missing; blank texts count as missing, and with both missing there is none.
std::optional<AppIdentity> make_app_identity(std::optional<std::string_view> bundle_id,
                                             std::optional<std::string_view> name);

// What the tick keeps of a browser tab (filled by the tick, never by the sampler).
struct BrowserPage {
  std::string domain;
  std::optional<std::string> page_title;
  bool operator==(const BrowserPage&) const = default;
};

struct ActivitySample {
  std::optional<AppIdentity> front_app;
  // The desktop cannot tell which app is in front (Wayland without our shell's report):
  // `front_app` is then absent but does not mean that none is.
  bool front_app_unknown = false;
  std::optional<BrowserPage> browser_page;
  double idle_seconds = 0;
  bool screen_locked = false;
  bool on_console = false;
  bool operator==(const ActivitySample&) const = default;
};

// System events delivered to the handler.
struct AppActivated {
  AppIdentity app;
  bool operator==(const AppActivated&) const = default;
};
struct ScreenLocked {
  bool operator==(const ScreenLocked&) const = default;
};
struct ScreenUnlocked {
  bool operator==(const ScreenUnlocked&) const = default;
};
struct WillSleep {
  bool operator==(const WillSleep&) const = default;
};
struct DidWake {
  bool operator==(const DidWake&) const = default;
};
using SystemEvent = std::variant<AppActivated, ScreenLocked, ScreenUnlocked, WillSleep, DidWake>;

// The event handler; it may be called on any thread, so it must be thread-safe.
using SystemEventHandler = std::function<void(SystemEvent)>;

// Whether the front window of a browser is private; Safari is never asked.
enum class PrivateFlag { no, yes, undetermined };

struct BrowserTab {
  std::string address;               // trimmed, never empty
  std::optional<std::string> title;  // trimmed; absent when missing or empty
  PrivateFlag private_ = PrivateFlag::undetermined;
  bool operator==(const BrowserTab&) const = default;
};

// The outcomes of a browser read other than a tab.
struct NotBrowser {  // not one of the five browsers; nothing was run
  bool operator==(const NotBrowser&) const = default;
};
struct NotPermitted {  // the system refused to let us script the browser ("-1743")
  bool operator==(const NotPermitted&) const = default;
};
struct Failed {  // anything else went wrong
  bool operator==(const Failed&) const = default;
};
using BrowserRead = std::variant<BrowserTab, NotBrowser, NotPermitted, Failed>;

// The variant's name ("Tab", "NotBrowser", "NotPermitted", "Failed"), for tests and lines.
std::string_view browser_read_name(const BrowserRead& read);
std::string_view system_event_name(const SystemEvent& event);

class ActivityCapture {
 public:
  virtual ~ActivityCapture() = default;

  // Asks the system afresh on every call; `browser_page` is always absent.
  virtual ActivitySample sample_activity() = 0;
  // Delivers system events to `handler` from now on; a later call replaces the earlier
  // handler, so no event is delivered twice.
  virtual void watch_system_events(SystemEventHandler handler) = 0;
  // Blocking (it waits for a child process, at most about 2 s): call it only on a thread
  // that may block.
  virtual BrowserRead read_browser_tab(const AppIdentity& app) = 0;
  // The same, asking a browser that can tell for a private window's address only when
  // `include_private`; the others are read as above.
  virtual BrowserRead read_browser_tab(const AppIdentity& app, bool include_private) {
    (void)include_private;
    return read_browser_tab(app);
  }
};

// The body of the blocking-pool task of the tick: reads the tab of `app`, then lets go of
// both the back end and the identity before returning.
BrowserRead browser_read_task(std::shared_ptr<ActivityCapture> capture, AppIdentity app, bool include_private = false);

}  // namespace vesk::capture
