// The one notifier that wakes the menu-bar loop. It lives below the tray so that the
// panel's event handler and the commands can wake the loop too.
#pragma once

#include "base/async.h"

namespace vesk::shell {

// Several notifications while the loop is busy collapse into one further turn.
extern async::Notifier TRAY_WAKE;

}  // namespace vesk::shell
