// The stand-in status-notifier watcher as a program, for runs of the whole agent. It owns
// the watcher's name, prints "ready", and keeps what it sees of the last registered item in
// the JSON file named by its argument, written whole again on every change:
//   {"registrations": [...], "item_signals": [...], "item": {properties} | null,
//    "menu": [{"id", "separator", "label", "enabled"}...], "error": text (when a read failed)}
// with the icon as {"width", "height", "argb": hex}. It reads commands, one a line, on its
// standard input and answers each with "ok" or "error TEXT" on its standard output:
//   activate X Y    the item's Activate(X, Y)
//   click LABEL     the menu's Event(id, "clicked") on the item labelled LABEL
//   quit            ends, as the end of its input does
#include "support/fake_sni_watcher.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using nlohmann::ordered_json;
using vesk::test::FakeSniWatcher;

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// What a host would show of the item; "error" says which read failed.
ordered_json snapshot(FakeSniWatcher& w) {
  ordered_json out;
  out["registrations"] = w.registrations();
  out["item_signals"] = w.item_signals();
  out["item"] = nullptr;
  out["menu"] = ordered_json::array();
  if (w.registrations().empty()) return out;
  ordered_json item;
  for (const char* name : {"Id", "Category", "Status", "Title", "XAyatanaLabel", "Menu", "ItemIsMenu"}) {
    auto value = w.string_property(name);
    if (!value) {
      out["error"] = std::string(name) + ": " + value.error();
      return out;
    }
    item[name] = *value;
  }
  auto tooltip = w.property("ToolTip");
  if (!tooltip) {
    out["error"] = "ToolTip: " + tooltip.error();
    return out;
  }
  const gchar* title = nullptr;
  g_variant_get_child(*tooltip, 2, "&s", &title);
  item["ToolTip"] = title ? title : "";
  g_variant_unref(*tooltip);
  auto icon = w.icon_pixmap();
  if (!icon) {
    out["error"] = "IconPixmap: " + icon.error();
    return out;
  }
  item["IconPixmap"] = {{"width", icon->width}, {"height", icon->height}, {"argb", hex(icon->argb)}};
  auto layout = w.menu_layout();
  if (!layout) {
    out["error"] = "GetLayout: " + layout.error();
    return out;
  }
  out["item"] = item;
  for (const auto& e : *layout)
    out["menu"].push_back({{"id", e.id}, {"separator", e.separator}, {"label", e.label}, {"enabled", e.enabled}});
  return out;
}

void write_whole(const std::string& path, const std::string& text) {
  const std::string partial = path + ".part";
  { std::ofstream(partial, std::ios::binary) << text; }
  std::rename(partial.c_str(), path.c_str());
}

std::string run(FakeSniWatcher& w, const std::string& line) {
  std::expected<void, std::string> done;
  if (line.starts_with("activate ")) {
    int x = 0, y = 0;
    if (std::sscanf(line.c_str() + 9, "%d %d", &x, &y) != 2) return "error activate takes X Y";
    done = w.activate(x, y);
  } else if (line.starts_with("click ")) {
    done = w.click_menu_item(line.substr(6));
  } else {
    return "error unknown command \"" + line + "\"";
  }
  return done ? std::string("ok") : "error " + done.error();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vesk_fake_sni_watcher_program RECORD.json\n", stderr);
    return 2;
  }
  const std::string record = argv[1];
  auto started = FakeSniWatcher::start();
  if (!started) {
    std::fprintf(stderr, "fake status-notifier watcher: %s\n", started.error().c_str());
    return 1;
  }
  FakeSniWatcher& watcher = **started;
  write_whole(record, snapshot(watcher).dump());
  std::puts("ready");
  std::fflush(stdout);

  struct Input {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool ended = false;
  };
  static Input input;
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard lock(input.mutex);
      input.lines.push_back(line);
    }
    std::lock_guard lock(input.mutex);
    input.ended = true;
  }).detach();

  // Properties and the menu change without a signal this watcher hears of: look again
  // now and then as well as after every signal, registration and command.
  constexpr auto kLookAgain = std::chrono::milliseconds(250);
  std::string written;
  for (;;) {
    const auto registrations = watcher.registrations().size();
    const auto signals = watcher.item_signals().size();
    const auto next_look = std::chrono::steady_clock::now() + kLookAgain;
    std::optional<std::string> line;
    bool ended = false;
    vesk::test::pump_until(
        [&] {
          std::lock_guard lock(input.mutex);
          if (!input.lines.empty()) {
            line = input.lines.front();
            input.lines.pop_front();
            return true;
          }
          ended = input.ended;
          return ended || watcher.registrations().size() != registrations || watcher.item_signals().size() != signals ||
                 std::chrono::steady_clock::now() >= next_look;
        },
        std::chrono::hours(24));
    if (ended || line == "quit") break;
    std::string answer;
    if (line) answer = run(watcher, *line);
    // The reads of one look are not one moment: a look is kept when the next one agrees.
    if (std::string now = snapshot(watcher).dump(); now != written && now == snapshot(watcher).dump()) {
      write_whole(record, now);
      written = std::move(now);
    }
    if (line) {
      std::puts(answer.c_str());
      std::fflush(stdout);
    }
  }
  started->reset();
  // The reader may still wait on the input: leave without joining it.
  std::fflush(stdout);
  std::_Exit(0);
}
