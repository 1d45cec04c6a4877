// Diagnostic lines on standard error.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace vesk {

using LogSink = std::function<void(std::string_view line)>;

// Writes one line (a line feed is added). Safe from any thread.
void log_line(std::string_view line);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log_line(fmt::format(f, std::forward<Args>(args)...));
}

// Sends lines to `sink` in place of standard error (an empty sink restores it);
// returns the previous sink.
LogSink set_log_sink(LogSink sink);

}  // namespace vesk
