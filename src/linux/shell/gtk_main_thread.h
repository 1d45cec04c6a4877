// Reaching the GTK main thread from anywhere: post a closure for later, or run one there
// and wait for its result.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace vesk::platform::linux_impl {

// Remembers the calling thread as the main thread; called once, before the loop runs.
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread's loop, later; false when it cannot be scheduled.
bool post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and returns its result: at once on the main thread,
// otherwise waiting for the loop to run it.
template <class Fn>
auto call_on_main(Fn fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace vesk::platform::linux_impl
