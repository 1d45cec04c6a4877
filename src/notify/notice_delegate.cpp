#include "notify/notice_delegate.h"

#include "platform/notifier.h"

#include <utility>

namespace vesk::notify {

NoticeApp NOTICE_APP;

void NoticeApp::set(std::shared_ptr<platform::App> app) {
  std::lock_guard g(mu_);
  if (!app_) app_ = std::move(app);
}

std::shared_ptr<platform::App> NoticeApp::get() const {
  std::lock_guard g(mu_);
  return app_;
}

void install_notice_delegate(std::shared_ptr<platform::App> app, ShowPanel show_panel) {
  auto notifier = app->state<platform::Notifier>();
  NOTICE_APP.set(std::move(app));
  if (!notifier) return;
  notifier->set_click_handler(
      [show_panel = std::move(show_panel)](std::string_view) { notice_did_receive(show_panel); });
}

void notice_did_receive(const ShowPanel& show_panel) {
  auto app = NOTICE_APP.get();
  if (!app) return;
  (void)app->run_on_main([app, show_panel] { show_panel(*app); });
}

}  // namespace vesk::notify
