// The fonts, logo and style sheets embedded in the pages served to the browser.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::auth::assets {

// WOFF2 font files, generated into the build from the installed font package.
std::span<const std::uint8_t> font_text_regular();   // face "DM Sans" 400
std::span<const std::uint8_t> font_heading();        // face Newsreader 400
std::span<const std::uint8_t> font_text_semibold();  // face "DM Sans" 600
std::span<const std::uint8_t> font_wordmark();       // face Syne 600

// The logo, drawn 56 by 56.
std::string_view logo_svg();
// The logo's size attributes, removed where the style sheet sizes it.
inline constexpr std::string_view kLogoSizeAttributes = R"( width="56" height="56")";

std::string_view base_style_sheet();
std::string_view success_style_sheet();

}  // namespace vesk::auth::assets
