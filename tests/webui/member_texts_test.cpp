// The texts the native side shows a member (notices, the browser's sign-in pages, the quit
// question, the keyring's errors that reach the panel) on each desktop: none names another
// platform's things, and those built with the platform words carry this desktop's.
#include "auth/result_page.h"
#include "auth/token_store.h"
#include "base/platform_words.h"
#include "notify/notice.h"
#include "tray/tray_actions.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vesk {
namespace {

constexpr std::array<std::string_view, 10> kForeignWords = {"Mac",          "macOS",  "System Settings", "Keychain",
                                                            "Finder",       "Safari", "menu bar",        "menu-bar",
                                                            "Applications", "\u2318"};

// The words of `text` that belong to another platform.
std::vector<std::string> foreign_words(std::string_view text) {
  std::vector<std::string> found;
  for (std::string_view w : kForeignWords)
    if (text.find(w) != std::string_view::npos) found.emplace_back(w);
  return found;
}

// What a member reads or hears of a page: its markup without the style sheets and fonts.
std::string shown_markup(std::string page) {
  for (std::size_t at; (at = page.find("<style>")) != std::string::npos;) {
    std::size_t end = page.find("</style>", at);
    page.erase(at, end == std::string::npos ? std::string::npos : end + 8 - at);
  }
  return page;
}

struct Desktop {
  const char* current_desktop;
  const char* place_sentence;
};

constexpr Desktop kDesktops[] = {
    {"GNOME", "Go back to Vesk. It\u2019s in the top bar, at the top right of your screen."},
    {"XFCE", "Go back to Vesk. It\u2019s in the panel, at the top right of your screen."},
    {"KDE", "Go back to Vesk. It\u2019s in the system tray."},
};

TEST(MemberTexts, NoticesNameThisComputer) {
  const notify::NoticeKind kinds[] = {notify::StoppedCounting{}, notify::Recap{27000}, notify::NoMenuBar{}};
  for (const Desktop& d : kDesktops) {
    const PlatformWords words = platform_words_for(d.current_desktop);
    for (const auto& kind : kinds) {
      platform::Notice n = notify::notice_content(kind, words);
      SCOPED_TRACE(std::string(d.current_desktop) + " " + notify::notice_debug_text(kind));
      EXPECT_EQ(foreign_words(n.title.value_or("") + "\n" + n.body), std::vector<std::string>{}) << n.body;
    }
    EXPECT_EQ(notify::notice_content(notify::StoppedCounting{}, words).body,
              "You were signed out on this computer. Sign in to keep counting.");
  }
}

TEST(MemberTexts, TheResultPageNamesThisComputerAndWhereVeskSits) {
  const auth::PageData pages[] = {
      {"https://app.example.test/dashboard", "9:05 AM", "Ada", true},
      {"https://app.example.test/dashboard", std::nullopt, std::nullopt, true},
      {"https://app.example.test/dashboard", std::nullopt, "Ada", false},
  };
  for (const Desktop& d : kDesktops) {
    const PlatformWords words = platform_words_for(d.current_desktop);
    for (const auth::PageData& data : pages) {
      const std::string shown = shown_markup(auth::build_success_page(data, words));
      SCOPED_TRACE(std::string(d.current_desktop) + (data.counting ? " counting" : " not counting"));
      EXPECT_EQ(foreign_words(shown), std::vector<std::string>{}) << shown;
      EXPECT_NE(shown.find(std::string("<p class=\"sub\">") + d.place_sentence + "</p>"), std::string::npos) << shown;
      EXPECT_NE(shown.find("role=\"group\" aria-label=\"Vesk computer app\""), std::string::npos) << shown;
      EXPECT_EQ(shown.find("Counting on your <span>computer</span>") != std::string::npos, data.counting) << shown;
    }
  }
  for (const std::string& page : {auth::build_error_page(), auth::build_message_page("Not found."),
                                  auth::build_message_page("Method not allowed.")})
    EXPECT_EQ(foreign_words(shown_markup(page)), std::vector<std::string>{}) << page;
}

TEST(MemberTexts, TheQuitQuestionAndTheKeyringErrors) {
  for (std::string_view text : {tray::kQuitLoginText, tray::kQuitAppsText})
    EXPECT_EQ(foreign_words(text), std::vector<std::string>{}) << text;
  const platform::SecretStoreError failures[] = {{true, "no bus"}, {false, "the collection is locked"}};
  for (const auto& failure : failures) {
    const std::string read = auth::keychain_read_result(std::unexpected(failure)).error();
    EXPECT_EQ(foreign_words(read), std::vector<std::string>{}) << read;
  }
  EXPECT_EQ(auth::keychain_read_result(std::unexpected(platform::SecretStoreError{false, "locked"})).error(),
            "could not read the keyring: locked");
}

}  // namespace
}  // namespace vesk
