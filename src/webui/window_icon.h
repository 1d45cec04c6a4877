// The default window icon: the app's mark at 32 x 32, drawn with cairo.
#pragma once

#include <cstdint>
#include <vector>

namespace vesk::webui {

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Straight (not premultiplied) RGBA, rows top to bottom: width * height * 4 bytes.
  std::vector<std::uint8_t> rgba;
};

// A dark rounded square holding a lime chevron that points left and, in its opening, a
// smaller cream chevron that points right.
WindowIcon default_window_icon();

}  // namespace vesk::webui
