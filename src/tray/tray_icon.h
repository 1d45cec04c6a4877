// The menu-bar icon and title: the key that decides a redraw, the drawing of the mark
// (and the dot that asks for attention), and the counted time beside it.
#pragma once

#include "engine/app_settings.h"
#include "engine/engine_view.h"
#include "platform/app.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::tray {

enum class IconState { normal, attention, signed_out };
enum class IconTheme { light, dark, template_ };

struct IconKey {
  IconState state = IconState::normal;
  IconTheme theme = IconTheme::template_;
  bool dimmed = false;
  bool operator==(const IconKey&) const = default;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kMarkLight{29, 29, 31};
inline constexpr Rgb kMarkDark{231, 231, 234};
inline constexpr Rgb kDotAttention{245, 158, 11};
inline constexpr Rgb kDotSignedOut{239, 68, 68};
inline constexpr double kDimmedAlpha = 122.0 / 255.0;

// The key of the normal state drawn at start-up.
IconKey normal_icon_key(bool awaiting_start);
// Reads the panel's theme only outside the normal state; dark without a panel.
IconKey compute_icon_key(const engine::EngineView& view, platform::App& app);

// 44 pixels high, 30 wide in the normal state and 44 otherwise; premultiplied RGBA.
platform::Raster draw_tray_icon(IconState state, std::optional<Rgb> mark, bool dimmed);

// The image of `key`: the plain mark, or the mark in the theme's grey with the dot.
platform::Raster draw_icon_for(const IconKey& key);
// Sets `icon` on the item: the normal state as a template image, the others as plain
// images. Failures are ignored.
void apply_tray_icon(platform::TrayItem& tray, const IconKey& key, const platform::Raster& icon);
void redraw_tray_icon(platform::TrayItem& tray, const IconKey& key);

// The icons by name, one per state, faded or not, that a host tints like its own; their
// names end in "-symbolic".
inline constexpr std::string_view kSymbolicIconBase = "ai.vesk.desktop";
std::string symbolic_icon_name(IconState state, bool dimmed);
std::string symbolic_icon_svg(IconState state, bool dimmed);
// Writes every symbolic icon into `dir`, which becomes the item's icon theme path.
std::expected<void, std::string> write_symbolic_icons(const std::filesystem::path& dir);

// Every painted pixel of `icon` in `colour`, its coverage kept.
platform::Raster tinted(const platform::Raster& icon, Rgb colour);
// `icon` over a rim of `rim` a few pixels wide: a mark in one grey then reads on a bar of
// either brightness.
platform::Raster with_rim(const platform::Raster& icon, Rgb rim);

// The counted time ("1h 02m") beside the icon, or none.
std::optional<std::string> compute_tray_title(const engine::EngineView& view, const engine::AppSettings& settings);

}  // namespace vesk::tray
