// The desktop's notification server as the notices see it: one notice shown per kind at a
// time, and the member's click on one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

struct Notice {
  // Fixed per kind: a notice posted under the identifier of an earlier one takes its place.
  std::string identifier;
  // Without a title the server shows the app's name in its place.
  std::optional<std::string> title;
  std::string body;
  // The desktop's usual notice sound; false asks for silence.
  bool sound = false;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `notice` at once. A server that is absent or refuses shows nothing, and nothing is
  // reported: the next post simply tries again.
  virtual void post(const Notice& notice) = 0;
  // `on_click` gets the identifier of a notice the member clicked, on the notifier's own
  // thread. Set it before the first post; a later call replaces it.
  virtual void set_click_handler(std::function<void(std::string_view identifier)> on_click) = 0;
};

// The freedesktop notification server on the session bus; `app_name` is what the server
// shows for a notice without a title, `icon` (an image file) the mark it shows beside each
// notice; without one the server picks its own.
std::shared_ptr<Notifier> make_notifier(std::string app_name = "Vesk", std::filesystem::path icon = {});

}  // namespace vesk::platform
