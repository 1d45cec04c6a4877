// Notices through libnotify. libnotify is process-wide, not thread-safe, and delivers the
// server's signals (the clicks, and the owner changes that let it follow a restarted
// server) to the main context that was current when its bus proxy was made. So every call
// runs on one thread of the process with a main context of its own, kept for the process's
// life, whatever loop the rest of the program runs.
#include "platform/notifier.h"

#include <libnotify/notify.h>

#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vesk::platform {
namespace {

// The freedesktop sound theme's name for a new message.
constexpr const char* kNoticeSoundName = "message-new-instant";

class NoticeThread {
 public:
  static NoticeThread& get() {
    // Never destroyed: libnotify's proxy lives on in this context until the process ends.
    static NoticeThread* thread = new NoticeThread;
    return *thread;
  }

  void invoke(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  NoticeThread() : context_(g_main_context_new()) {
    std::thread([context = context_] {
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    }).detach();
  }

  GMainContext* context_;
};

// What one notifier keeps; the notification objects are touched on the notice thread only.
struct NotifierState {
  std::string app_name;
  // The app icon of every notice: GNOME's banner shows only that or the image data.
  std::string icon;
  std::map<std::string, NotifyNotification*> shown;
  std::mutex click_mu;
  std::function<void(std::string_view)> on_click;
};

struct ActionTag {
  std::weak_ptr<NotifierState> state;
  std::string identifier;
};

void on_action(NotifyNotification*, char*, gpointer data) {
  auto* tag = static_cast<ActionTag*>(data);
  auto state = tag->state.lock();
  if (!state) return;
  std::function<void(std::string_view)> on_click;
  {
    std::lock_guard g(state->click_mu);
    on_click = state->on_click;
  }
  if (on_click) on_click(tag->identifier);
}

const char* icon_of(const NotifierState& state) { return state.icon.empty() ? nullptr : state.icon.c_str(); }

// On the notice thread.
void show(const std::shared_ptr<NotifierState>& state, const Notice& notice) {
  // Initialising asks nothing of the server; a failure here is tried again next time.
  if (!notify_is_initted() && !notify_init(state->app_name.c_str())) return;
  const std::string& summary = notice.title ? *notice.title : state->app_name;
  NotifyNotification*& n = state->shown[notice.identifier];
  if (!n) {
    n = notify_notification_new(summary.c_str(), notice.body.c_str(), icon_of(*state));
    notify_notification_set_hint_string(n, "desktop-entry", "ai.vesk.desktop");
    notify_notification_add_action(n, "default", "Open Vesk", &on_action, new ActionTag{state, notice.identifier},
                                   [](gpointer tag) { delete static_cast<ActionTag*>(tag); });
  } else {
    notify_notification_update(n, summary.c_str(), notice.body.c_str(), icon_of(*state));
  }
  if (notice.sound) {
    notify_notification_set_hint(n, "suppress-sound", nullptr);
    notify_notification_set_hint_string(n, "sound-name", kNoticeSoundName);
  } else {
    notify_notification_set_hint(n, "sound-name", nullptr);
    notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
  }
  // The same object keeps the server's id, so the server replaces the earlier notice.
  // An absent or refusing server is no error of ours: nothing shows, the next post retries.
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) g_clear_error(&error);
}

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(std::string app_name, const std::filesystem::path& icon)
      : state_(std::make_shared<NotifierState>()) {
    state_->app_name = std::move(app_name);
    state_->icon = icon.string();
  }

  ~LibnotifyNotifier() override {
    set_click_handler({});
    NoticeThread::get().invoke([state = state_] {
      for (auto& [identifier, n] : state->shown) g_object_unref(n);
      state->shown.clear();
    });
  }

  void post(const Notice& notice) override {
    NoticeThread::get().invoke([state = state_, notice] { show(state, notice); });
  }

  void set_click_handler(std::function<void(std::string_view)> on_click) override {
    std::lock_guard g(state_->click_mu);
    state_->on_click = std::move(on_click);
  }

 private:
  std::shared_ptr<NotifierState> state_;
};

}  // namespace

std::shared_ptr<Notifier> make_notifier(std::string app_name, std::filesystem::path icon) {
  return std::make_shared<LibnotifyNotifier>(std::move(app_name), icon);
}

}  // namespace vesk::platform
