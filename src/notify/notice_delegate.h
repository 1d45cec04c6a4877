// What a click on a notice does: it shows the panel of the app the setup step kept.
#pragma once

#include "platform/app.h"

#include <functional>
#include <memory>
#include <mutex>

namespace vesk::notify {

using ShowPanel = std::function<void(platform::App&)>;

// The app that clicked notices open the panel of; set at most once, by the setup step
// inside a bundle, and only read afterwards.
class NoticeApp {
 public:
  // Keeps `app` unless one is kept already.
  void set(std::shared_ptr<platform::App> app);
  std::shared_ptr<platform::App> get() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<platform::App> app_;
};
extern NoticeApp NOTICE_APP;

// Keeps `app` in NOTICE_APP and makes a click on any notice of the app's notifier run
// `show_panel` on the main thread.
void install_notice_delegate(std::shared_ptr<platform::App> app, ShowPanel show_panel);

// The member clicked a notice: the panel of NOTICE_APP's app comes up on the main thread;
// without a kept app, or when the main thread cannot be reached, nothing happens.
void notice_did_receive(const ShowPanel& show_panel);

}  // namespace vesk::notify
