// Run events of the app (URLs of its scheme, reopening) and a second launch: each brings
// the app forward; the focus link "vesk://focus" only once after a served success page.
#pragma once

#include "platform/app.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::shell {

// Whether `url` is exactly the focus link: scheme and host without regard to case, path
// empty or "/", no query, fragment, user, password or port.
bool is_focus_link(std::string_view url);

void on_run_event(platform::App& app, const platform::RunEvent& event);
// The second launch's arguments and folder change nothing: the app comes forward.
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);

}  // namespace vesk::shell
