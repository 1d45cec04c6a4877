// The agent of the desktop benchmarks: the product's start with the service and the download
// host on the loopback fake service, and the panel's page reported as it loads, is mapped and
// first paints (page_report.h). Only bench builds have it.
#include "linux/shell/gtk_app.h"
#include "run.h"
#include "support/test_base_url.h"
#include "support/test_updater_config.h"

#include "page_report.h"

#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* url = std::getenv("VESK_E2E_SERVICE")) {
    vesk::test::set_base_url(url);
    vesk::test::set_download_host(url);
  }
  vesk::app::RunHooks hooks;
  hooks.after_setup = [](vesk::platform::linux_impl::GtkApp& app) {
    if (WebKitWebView* view = app.web_view("main")) vesk::bench::watch_page(view);
  };
  vesk::app::app_main(argc, argv, std::move(hooks));
}
