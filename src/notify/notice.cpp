#include "notify/notice.h"

#include "base/log.h"

#include <fmt/format.h>

#include <cctype>

namespace vesk::notify {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// "7h 30m": hours unpadded, minutes two digits.
std::string hours_minutes(std::uint64_t seconds) {
  return fmt::format("{}h {:02}m", seconds / 3600, (seconds % 3600) / 60);
}

// "The top bar shows no app icons without the AppIndicator extension. …", or, where the
// desktop lacks the place itself, "This desktop has no system tray. …".
std::string no_menu_bar_body(const PlatformWords& words) {
  if (words.icons_need.empty()) {
    std::string_view place = words.place;
    if (place.starts_with("the ")) place.remove_prefix(4);
    return fmt::format("This desktop has no {}. Open Vesk from your applications to see your day.", place);
  }
  std::string place = words.place;
  if (!place.empty()) place[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(place[0])));
  return fmt::format("{} shows no app icons without {}. Open Vesk from your applications, or {} to see it there.",
                     place, words.icons_need, words.to_get_it);
}

}  // namespace

std::string notice_debug_text(const NoticeKind& kind) {
  return std::visit(
      Overloaded{
          [](const StoppedCounting&) { return std::string("StoppedCounting"); },
          [](const Recap& r) { return fmt::format("Recap {{ counted_seconds: {} }}", r.counted_seconds); },
          [](const NoMenuBar&) { return std::string("NoMenuBar"); },
      },
      kind);
}

platform::Notice notice_content(const NoticeKind& kind, const PlatformWords& words) {
  return std::visit(
      Overloaded{
          [&words](const StoppedCounting&) {
            return platform::Notice{
                "ai.vesk.desktop.stopped", "Vesk stopped counting",
                fmt::format("You were signed out on this {}. Sign in to keep counting.", words.device), true};
          },
          [](const Recap& r) {
            return platform::Notice{"ai.vesk.desktop.recap", std::nullopt,
                                    fmt::format("Your recap is ready. {} today.", hours_minutes(r.counted_seconds)),
                                    false};
          },
          [&words](const NoMenuBar&) {
            return platform::Notice{"ai.vesk.desktop.no-menu-bar", "Vesk is running", no_menu_bar_body(words), false};
          },
      },
      kind);
}

std::filesystem::path main_bundle_path(const std::filesystem::path& executable) {
  std::filesystem::path folder = executable.parent_path();
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
    return folder.parent_path().parent_path();
  return folder;
}

std::filesystem::path bundle_icon_path(const std::filesystem::path& executable) {
  return main_bundle_path(executable) / "Contents" / "Resources" / "vesk.png";
}

bool in_app_bundle(const std::filesystem::path& executable) {
  std::string bundle = main_bundle_path(executable).string();
  return bundle.size() > 3 && bundle.ends_with(".app");
}

bool in_app_bundle(const platform::App& app) {
  auto executable = app.executable_path();
  return executable && in_app_bundle(*executable);
}

void post_notice(const platform::App& app, const NoticeKind& kind) {
  if (!in_app_bundle(app)) {
    logf("notification skipped outside an app bundle: {}", notice_debug_text(kind));
    return;
  }
  // No notifier is the same as a server that refuses: nothing shows.
  if (auto notifier = app.state<platform::Notifier>()) notifier->post(notice_content(kind));
}

}  // namespace vesk::notify
