// The stand-in notification server as a program, for runs of the whole agent: it prints
// one line per Notify call ("notify ID REPLACES_ID SUMMARY<TAB>BODY") and clicks a notice
// when it reads "click ID" on its standard input. Ends at the end of its input.
#include "support/fake_notification_server.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main() {
  vesk::test::FakeNotificationServer server;
  if (!server.start()) {
    std::fputs("fake notification server: the name is taken or there is no session bus\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  std::thread printer([&] {
    std::size_t printed = 0;
    while (true) {
      if (!server.wait_for_calls(printed + 1, std::chrono::hours(24))) continue;
      auto calls = server.calls();
      for (; printed < calls.size(); ++printed) {
        const auto& c = calls[printed];
        std::printf("notify %u %u %s\t%s\n", c.id, c.replaces_id, c.summary.c_str(), c.body.c_str());
      }
      std::fflush(stdout);
    }
  });
  printer.detach();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("click "))
      server.invoke_action(static_cast<std::uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 10)));
  }
  // The printer still waits on the server: leave without tearing either down.
  std::fflush(stdout);
  std::_Exit(0);
}
