// A picture surface the shell lays below a window's page, where native presentation shows its
// composed frames. The page stays above it, so its handles and menus remain visible.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "utils/bytes.hpp"

namespace qv {

// What the canvas shows, in two layers of premultiplied RGBA rows without padding: the
// surroundings (background and grid) over the whole surface, transparent inside the canvas
// rectangle, and the canvas rectangle itself (checkerboard and frame) laid over that hole. The
// surroundings change only with the look or the surface's size, so one composition is shared
// by every picture until then and the shell uploads it once.
struct NativeCanvasPicture {
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<const Bytes> surroundings;
  std::uint32_t x = 0, y = 0, rect_width = 0, rect_height = 0;
  Bytes rect_rgba;
  // When its producer handed the frame over; unset for a picture drawn again without a new frame.
  std::chrono::steady_clock::time_point handed_at{};

  bool well_formed() const {
    return width && height && surroundings && surroundings->size() == std::size_t{width} * height * 4 &&
           rect_rgba.size() == std::size_t{rect_width} * rect_height * 4 && x + std::uint64_t{rect_width} <= width &&
           y + std::uint64_t{rect_height} <= height;
  }
};

class NativeCanvas {
 public:
  virtual ~NativeCanvas() = default;
  struct Size {
    std::uint32_t width = 0, height = 0;
  };
  // How pictures fared once handed over: replaced before the screen took them, or painted. For
  // the newest painted pictures that carry a hand-off time, the time from the hand-off to the
  // end of the paint that showed them, oldest first; `timed` counts every such picture ever.
  struct Tally {
    std::uint64_t handed = 0, replaced = 0, painted = 0, timed = 0;
    std::vector<float> paint_delays_ms;
  };
  // The surface in device pixels as last laid out (0 x 0 before that). Safe from any thread.
  virtual Size pixel_size() const = 0;
  // Hands over a picture to be shown from the next redraw on; a picture not yet shown is
  // replaced. A malformed picture is ignored. Safe from any thread.
  virtual void show(NativeCanvasPicture picture) = 0;
  // On the main thread only: whether the canvas is in a window that is on screen.
  virtual bool on_screen() const = 0;
  // Safe from any thread.
  virtual Tally tally() const = 0;
};

}  // namespace qv
