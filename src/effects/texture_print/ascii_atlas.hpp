// The ASCII effect's glyph atlas: the character ramp of a charset, each character rasterised into
// a tile of coverage bytes from the monospace font the system ships (DejaVu Sans Mono).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/texture_print/ascii.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The characters of a charset, sparse to dense; "custom" takes `ramp` (empty: one space).
std::u32string ascii_ramp(const std::string& charset, const std::string& ramp);

struct GlyphAtlas {
  std::uint32_t cell = 3;   // cell edge in pixels, 3..256
  std::uint32_t tile = 3;   // glyph tile edge
  std::int32_t offset = 0;  // tile origin from the cell origin, both axes
  std::uint32_t num_chars = 1;
  std::vector<std::uint8_t> coverage;  // num_chars tiles of tile x tile bytes
};

// Fails only when the font cannot be read.
Result<GlyphAtlas> build_glyph_atlas(const AsciiParameters& parameters, std::uint32_t width, std::uint32_t height);

}  // namespace qv::effects
