// A picture surface the shell lays below a window's page, where native presentation shows its
// composed frames. The page stays above it, so its handles and menus remain visible.
#pragma once

#include <cstdint>

#include "utils/bytes.hpp"

namespace qv {

class NativeCanvas {
 public:
  virtual ~NativeCanvas() = default;
  struct Size {
    std::uint32_t width = 0, height = 0;
  };
  // The surface in device pixels as last laid out (0 x 0 before that). Safe from any thread.
  virtual Size pixel_size() const = 0;
  // Hands over a composed picture, premultiplied RGBA rows without padding, to be shown from
  // the next redraw on; a picture not yet shown is replaced. Safe from any thread.
  virtual void show(std::uint32_t width, std::uint32_t height, Bytes premultiplied_rgba) = 0;
  // On the main thread only: whether the canvas is in a window that is on screen.
  virtual bool on_screen() const = 0;
};

}  // namespace qv
