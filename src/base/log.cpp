#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vesk {
namespace {
// Never destroyed: threads of the blocking pool outlive main and may still log while the
// exit handlers run.
std::mutex& sink_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
LogSink& current_sink() {
  static auto* sink = new LogSink;
  return *sink;
}
}  // namespace

void log_line(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (auto& sink = current_sink()) {
    sink(line);
    return;
  }
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  LogSink old = std::move(current_sink());
  current_sink() = std::move(sink);
  return old;
}

}  // namespace vesk
