#include "linux/capture/wayland_idle.h"

#include "ext-idle-notify-v1-client-protocol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace vesk::platform::linux_impl {

double wayland_idle_seconds(std::optional<MonoTime> idled_at, MonoTime now) {
  if (!idled_at) return 0;
  const std::chrono::duration<double> since = now - *idled_at;
  return std::chrono::duration<double>(kWaylandIdleTimeout).count() + (since.count() > 0 ? since.count() : 0);
}

struct WaylandIdle::State {
  const Clock* clock = nullptr;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  ext_idle_notification_v1* notification = nullptr;
  int wake_fd = -1;
  std::thread thread;

  mutable std::mutex mu;
  std::optional<MonoTime> idled_at;
  std::atomic<bool> broken{false};

  ~State() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (notification) ext_idle_notification_v1_destroy(notification);
    if (notifier) ext_idle_notifier_v1_destroy(notifier);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
    if (wake_fd >= 0) close(wake_fd);
  }

  // Reads and dispatches the connection's events until told to stop: asleep in poll while
  // nothing arrives.
  void run() {
    while (!broken) {
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
          broken = true;
          return;
        }
      }
      // Requests still queued would wait for an event that answers them.
      if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        broken = true;
        return;
      }
      pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        wl_display_cancel_read(display);
        if (errno == EINTR) continue;
        broken = true;
        return;
      }
      if (fds[1].revents) {
        wl_display_cancel_read(display);
        return;
      }
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(display) < 0) {
          broken = true;
          return;
        }
      } else {
        wl_display_cancel_read(display);
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
          broken = true;
          return;
        }
      }
      if (wl_display_dispatch_pending(display) < 0) broken = true;
    }
  }

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* s = static_cast<State*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat)
      s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 && !s->notifier)
      s->notifier =
          static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}

  static void on_idled(void* data, ext_idle_notification_v1*) {
    auto* s = static_cast<State*>(data);
    std::lock_guard lock(s->mu);
    s->idled_at = s->clock->mono_now();
  }
  static void on_resumed(void* data, ext_idle_notification_v1*) {
    auto* s = static_cast<State*>(data);
    std::lock_guard lock(s->mu);
    s->idled_at.reset();
  }
};

namespace {

const wl_registry_listener kRegistryListener{WaylandIdle::State::on_global, WaylandIdle::State::on_global_remove};
const ext_idle_notification_v1_listener kNotificationListener{WaylandIdle::State::on_idled,
                                                              WaylandIdle::State::on_resumed};

}  // namespace

WaylandIdle::WaylandIdle(std::unique_ptr<State> state) : s_(std::move(state)) {}

WaylandIdle::~WaylandIdle() = default;

std::unique_ptr<WaylandIdle> WaylandIdle::open(const Clock& clock) {
  // Without a named display libwayland would try "wayland-0": not our session's.
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return nullptr;
  auto s = std::make_unique<State>();
  s->clock = &clock;
  s->display = wl_display_connect(nullptr);
  if (!s->display) return nullptr;
  s->registry = wl_display_get_registry(s->display);
  wl_registry_add_listener(s->registry, &kRegistryListener, s.get());
  if (wl_display_roundtrip(s->display) < 0 || !s->seat || !s->notifier) return nullptr;
  s->notification = ext_idle_notifier_v1_get_idle_notification(
      s->notifier, static_cast<uint32_t>(std::chrono::milliseconds(kWaylandIdleTimeout).count()), s->seat);
  ext_idle_notification_v1_add_listener(s->notification, &kNotificationListener, s.get());
  if (wl_display_roundtrip(s->display) < 0) return nullptr;
  s->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_fd < 0) return nullptr;
  State* raw = s.get();
  s->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<WaylandIdle>(new WaylandIdle(std::move(s)));
}

std::optional<double> WaylandIdle::idle_seconds() const {
  if (s_->broken) return std::nullopt;
  std::lock_guard lock(s_->mu);
  return wayland_idle_seconds(s_->idled_at, s_->clock->mono_now());
}

}  // namespace vesk::platform::linux_impl
