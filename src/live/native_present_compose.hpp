// The picture the native canvas shows: the page's surroundings (background and grid), the
// checkerboard behind the canvas and the frame scaled into the canvas rectangle, composed on
// the presentation worker into premultiplied sRGB RGBA. The surroundings are a layer of their
// own, composed only when the look changes; each frame composes just the canvas rectangle.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "host/native_canvas.hpp"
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

// Background and grid over a surface of `width` x `height` device pixels, transparent inside
// the canvas rectangle.
Bytes compose_native_surroundings(std::uint32_t width, std::uint32_t height, const NativeViewportPayload& look);
// Whether two looks give the same surroundings.
bool same_native_surroundings(const NativeViewportPayload& a, const NativeViewportPayload& b);

// The picture of a surface of `width` x `height` device pixels over `surroundings` (composed
// here when absent or of another size). A frame without pixels (an acknowledgement) leaves the
// checkerboard showing. Display P3 frames are converted to sRGB, the colour space GTK
// composites in.
NativeCanvasPicture compose_native_canvas(std::uint32_t width, std::uint32_t height, const NativeViewportPayload& look,
                                          const NativeFrameView& frame,
                                          std::shared_ptr<const Bytes> surroundings = nullptr);

}  // namespace qv
