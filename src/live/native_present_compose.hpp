// The picture the native canvas shows: the page's surroundings (background and grid), the
// checkerboard behind the canvas and the frame scaled into the canvas rectangle, composed on
// the presentation worker into premultiplied sRGB RGBA.
#pragma once

#include <cstdint>
#include <span>

#include "live/native_present_handoff.hpp"
#include "utils/bytes.hpp"

namespace qv {

// A frame as the worker holds it: straight RGBA in its own colour space.
struct NativeFrameView {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  std::uint8_t color_space = 0;  // 0 sRGB, 1 Display P3
};

// The look used before the page sent a viewport: the frame fitted and centred on a dark
// background, 16-pixel checker cells, no grid.
NativeViewportPayload default_native_viewport(std::uint32_t surface_width, std::uint32_t surface_height,
                                              std::uint32_t frame_width, std::uint32_t frame_height);

// Composes a surface of `width` x `height` device pixels. A frame without pixels (an
// acknowledgement) leaves the checkerboard showing. Display P3 frames are converted to sRGB,
// the colour space GTK composites in.
Bytes compose_native_canvas(std::uint32_t width, std::uint32_t height, const NativeViewportPayload& look,
                            const NativeFrameView& frame);

}  // namespace qv
