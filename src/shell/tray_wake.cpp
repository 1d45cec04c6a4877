#include "shell/tray_wake.h"

namespace vesk::shell {

async::Notifier TRAY_WAKE;

}  // namespace vesk::shell
