// The two notices the agent posts, what each says, and posting one.
#pragma once

#include "base/platform_words.h"
#include "platform/app.h"
#include "platform/notifier.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace vesk::notify {

// Counting stopped because the member was signed out.
struct StoppedCounting {
  bool operator==(const StoppedCounting&) const = default;
};
// The daily recap with the seconds counted today.
struct Recap {
  std::uint64_t counted_seconds = 0;
  bool operator==(const Recap&) const = default;
};
// The desktop shows no item of an app where the platform words say it sits: how to reach
// the app all the same, and what would show the item there.
struct NoMenuBar {
  bool operator==(const NoMenuBar&) const = default;
};
using NoticeKind = std::variant<StoppedCounting, Recap, NoMenuBar>;

// "StoppedCounting", "Recap { counted_seconds: N }", or "NoMenuBar".
std::string notice_debug_text(const NoticeKind& kind);
// Identifier, title, body and sound of the notice of `kind`, in the words of `words`.
platform::Notice notice_content(const NoticeKind& kind, const PlatformWords& words = platform_words());

// The main bundle's folder: "X.app" for an executable at X.app/Contents/MacOS/, otherwise
// the executable's own folder.
std::filesystem::path main_bundle_path(const std::filesystem::path& executable);
// The bundle's mark: the desktop entries' icon and the notices'.
std::filesystem::path bundle_icon_path(const std::filesystem::path& executable);
// Whether the main bundle's path is longer than 3 bytes and ends in ".app".
bool in_app_bundle(const std::filesystem::path& executable);
// The same for the running executable; false when its path is unknown.
bool in_app_bundle(const platform::App& app);

// Shows the notice through the app's registered notifier; outside a bundle it only writes
// "notification skipped outside an app bundle: {}". Reports nothing to the caller.
void post_notice(const platform::App& app, const NoticeKind& kind);

}  // namespace vesk::notify
