#include "updater/updater_setup.h"

#include "base/log.h"
#include "platform/app.h"
#include "updater/install.h"
#include "updater/updater_task.h"

namespace vesk::updater {

std::shared_ptr<UpdaterState> setup_updater(const rt::Executor& ex, std::shared_ptr<platform::App> app,
                                            std::shared_ptr<engine::Engine> engine, SignInGuards guards) {
  app->manage(std::make_shared<UpdaterState>());
  auto state = app->state<UpdaterState>();
  if (auto location = check_update_location(*app); !location) {
    logf("updater: off ({})", location.error());
    return state;
  }
  rt::spawn(ex, updater_task(UpdaterContext{std::move(app), std::move(engine), state, std::move(guards)}));
  return state;
}

}  // namespace vesk::updater
