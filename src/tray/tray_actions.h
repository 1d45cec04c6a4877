// What the member does with the menu-bar item: a left click shows or hides the panel, a
// menu choice runs a day action, opens a page of the service, brings the panel forward on
// a screen of the interface, starts an update or quits.
#pragma once

#include "engine/engine.h"
#include "platform/app.h"

#include <memory>
#include <optional>
#include <string_view>

namespace vesk::tray {

// Clicks that come this soon after the panel hid itself on losing focus are that same
// click taking the focus away: they do not open it again.
inline constexpr std::uint64_t kClickAfterBlurMs = 400;

inline constexpr std::string_view kQuitLoginText =
    "Vesk is not counting yet. It opens again when you next log in, and still waits for you to start your day.";
inline constexpr std::string_view kQuitAppsText =
    "Vesk is not counting yet. Open it from your applications when you want to start your day.";

// The welcome window when needed, else the panel with "navigate" `screen`.
void open_panel_on(platform::App& app, std::string_view screen);

void on_tray_menu_event(const std::shared_ptr<platform::App>& app, const std::shared_ptr<engine::Engine>& engine,
                        std::string_view id);
void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);

// The informative text of the quit question by the start-at-login answer.
std::string_view quit_informative_text(const std::expected<bool, std::string>& login_item_enabled);
// Asks first while signed in and waiting for the start of the day; else exits.
void quit_app(const std::shared_ptr<platform::App>& app);
// The modal question; "Quit" (or no dialog at all) exits. While it is open, another call,
// a menu choice and a click on the icon do nothing.
void confirm_quit(platform::App& app, std::string_view informative);
// Exits with code 0; when the shell cannot take the request, the process ends itself.
void exit_app(platform::App& app);

// The service's base URL followed by `path`, in the default browser.
void open_dashboard_page(platform::App& app, std::optional<std::string_view> path);

// Brings the panel in front without taking the keyboard focus from the member's app.
void bring_panel_to_front(platform::App& app, const std::shared_ptr<platform::Window>& panel);

}  // namespace vesk::tray
