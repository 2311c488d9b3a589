// The text effect's raster: the laid-out text drawn once into a coloured RGBA image with
// coverage, kept in a small process-wide cache, and placed on the layer by the transform.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "text/font_face.hpp"
#include "text/text_parameters.hpp"

namespace qv::text {

// The laid-out block in pixels: its size and the baseline's distance from its top, each
// divided by the transform's enlargement (the raster is drawn that much larger).
struct TextMeasurement {
  float content_width = 0;
  float content_height = 0;
  float baseline = 0;
};

// Straight RGBA, already coloured; immutable once built and shared with the cache.
struct TextRaster {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // content box in layout pixels
  int origin_x = 0, origin_y = 0;        // layout position of raster pixel (0, 0)
  TextMeasurement measurement;
};

// Where the raster lands: raster point `pivot` on layer point `target`, turned by the rotation
// and scaled by 1 / inv_scale; scrolled inside its own box.
struct TextPlacement {
  std::shared_ptr<const TextRaster> raster;  // none: nothing to draw
  std::optional<TextMeasurement> measurement;
  float pivot_x = 0, pivot_y = 0;
  float target_x = 0, target_y = 0;
  float cos = 1, sin = 0;
  float inv_scale_x = 1, inv_scale_y = 1;
  float scroll_x = 0, scroll_y = 0;
  std::uint8_t scroll_mode = 0;  // 0 none, 1 horizontal, 2 vertical
};

// Largest raster side, and the largest raster (pixels) and font size drawn at all.
inline constexpr std::uint32_t kTextRasterMaxSide = 16384;
inline constexpr std::uint64_t kTextRasterMaxPixels = std::uint64_t(1) << 26;
inline constexpr float kTextMaxFontPx = 16384;

TextPlacement rasterize_text_layout(const TextParameters& p, std::uint32_t width, std::uint32_t height,
                                    float render_scale);

// "#rgb" or "#rrggbb", the sign optional; a component that is not hexadecimal reads 255, any
// other length is white.
std::array<std::uint8_t, 3> parse_text_color(std::string_view text);

// Signed-area coverage of an outline (font units, y up) in a w x h box: a point lands at
// (origin_x + scale x, origin_y - scale y) of the box; each cell
// min(|winding area|, 1).
std::vector<float> outline_coverage(const GlyphOutline& outline, float scale, float origin_x, float origin_y,
                                    int box_w, int box_h);

// Empties the raster cache (tests and the cache command).
void clear_text_raster_cache();
std::size_t text_raster_cache_size();

}  // namespace qv::text
