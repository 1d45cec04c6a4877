// The program's start: one agent per user, the shared states, the generated context, the
// GTK shell with its windows, then the setup step and the event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vesk::platform::linux_impl {
class GtkApp;
}

namespace vesk::app {

// What a test build of the agent adds: a look at the app once the setup step succeeded.
struct RunHooks {
  std::function<void(platform::linux_impl::GtkApp&)> after_setup;
};

// The executable's entry body: the process is made safe to run, then `run`.
[[noreturn]] void app_main(int argc, char** argv, RunHooks hooks = {});

// Never returns: the process ends from inside the event loop.
[[noreturn]] void run(std::vector<std::string> args, RunHooks hooks = {});

}  // namespace vesk::app
