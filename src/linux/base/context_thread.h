// A thread with a main context of its own, so what it watches on a bus is taken whatever the
// GTK main loop is doing.
#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace vesk::platform::linux_impl {

class ContextThread {
 public:
  ContextThread() : ctx_(g_main_context_new()) {}
  ~ContextThread() {
    stop();
    g_main_context_unref(ctx_);
  }
  ContextThread(const ContextThread&) = delete;
  ContextThread& operator=(const ContextThread&) = delete;

  // Starts the thread: `start` runs on it with the context as its default, then the context
  // runs until stop(), then `finish`, after which the dispatches still pending run out.
  void run(std::function<void()> start, std::function<void()> finish) {
    thread_ = std::thread([this, start = std::move(start), finish = std::move(finish)] {
      g_main_context_push_thread_default(ctx_);
      start();
      while (!stop_) g_main_context_iteration(ctx_, TRUE);
      finish();
      while (g_main_context_iteration(ctx_, FALSE)) {}
      g_main_context_pop_thread_default(ctx_);
    });
  }

  // Ends the thread and waits for it; its owner calls it before what the thread uses goes.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    g_main_context_wakeup(ctx_);
    thread_.join();
  }

 private:
  GMainContext* ctx_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vesk::platform::linux_impl
