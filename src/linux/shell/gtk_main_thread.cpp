#include "linux/shell/gtk_main_thread.h"

#include <glib.h>

#include <thread>

namespace vesk::platform::linux_impl {

namespace {

std::thread::id main_thread_id;

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

bool post_to_main(std::function<void()> fn) {
  if (!fn) return false;
  return g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy) != 0;
}

}  // namespace vesk::platform::linux_impl
