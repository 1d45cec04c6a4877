// "Update now": the member's own request, from the menu item `update` and the command
// `update_now`. No quiet turns; the sign-in guards, the sync queue and the sign-in seen
// after the check still protect the install. Where nothing can be installed the download
// page opens instead.
#pragma once

#include "base/async.h"
#include "updater/updater_state.h"

#include <string>

namespace vesk::updater {

// The download host's "/desktop/mac/".
std::string download_page_url();

// Every outcome is a log line and, where nothing is installed, the download page.
async::awaitable<void> install_update_now(UpdaterContext ctx);

// The task body of the menu item `update`.
async::awaitable<void> install_update_now_task(UpdaterContext ctx);

}  // namespace vesk::updater
