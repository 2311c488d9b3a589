// The loaded canvas image: the picture at the bottom of the layer stack. Every replacement
// takes a new generation so renders and cache keys can tell one base image from the next.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "image/decode.hpp"
#include "image/image_types.hpp"
#include "utils/bytes.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

struct CanvasImage {
  Bytes pixels;  // straight RGBA8, rows top to bottom, no gaps
  std::uint32_t width = 0, height = 0;
  std::uint64_t generation = 0;
  CanvasColorSpace color_space = CanvasColorSpace::DisplayP3;
  std::optional<Rgba8> fill_color;  // the background colour, also a blank canvas's fill
};

struct ImageCopy {
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};

class ImageStateManager {
 public:
  Result<ImageSize> create_blank_canvas_image(std::uint32_t width, std::uint32_t height, CanvasColorSpace space,
                                              std::optional<Rgba8> fill);
  // Decodes and converts to Display P3 before taking the lock; the state changes only on success.
  Result<ImageSize> decode_image_file_rgba(const std::string& path);
  Result<ImageSize> decode_image_file_rgba(int fd, const std::string& name);
  Result<ImageSize> extend_canvas_image(std::uint32_t width, std::uint32_t height, std::string_view anchor,
                                        std::string_view fill_mode, std::optional<Rgba8> fill);
  Status<> clear_loaded_image();
  // Stores the background colour (none clears it); a change renews the generation so caches
  // keyed by it see a changed canvas. "No image loaded" without an image.
  Status<> set_background_color(std::optional<Rgba8> color);

  Result<std::optional<ImageSize>> image_dimensions();
  Result<std::uint64_t> image_generation();
  Result<std::optional<CanvasColorSpace>> image_color_space();
  Result<std::optional<Rgba8>> blank_canvas_fill_color();
  Result<ImageCopy> image_snapshot();
  Result<ImageCopy> image_pixels_at_scale(float scale);

  // Puts the image in place with a new generation (its own generation is ignored).
  Status<> store(CanvasImage image);
  // The loaded image's description with its pixels left out; nothing without an image.
  Result<std::optional<CanvasImage>> canvas_header();
  // Moves the loaded pixels out; nothing without an image.
  Result<std::optional<Bytes>> take_pixels();
  // Swaps in pixels of the canvas's own size, keeping its colour space and fill, only while the
  // canvas still has that generation; nothing when it was replaced, resized or cleared since.
  Result<std::optional<ImageCopy>> replace_pixels_if_current(std::uint64_t generation, Bytes pixels);

 private:
  Result<ImageSize> stored_decoded(Result<image::DecodedImage> decoded);
  Guarded<std::optional<CanvasImage>> image_{"ImageStateManager poisoned"};
  std::atomic<std::uint64_t> generation_{0};
};

std::shared_ptr<ImageStateManager> new_image_state_manager();

}  // namespace qv
