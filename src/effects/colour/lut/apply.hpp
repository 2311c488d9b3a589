// A colour table applied to RGBA8 pixels: per-channel linear lookups for a 1D table, trilinear
// interpolation for a cube, blended over the pixel by the strength. Alpha is never changed.
#pragma once

#include "effects/colour/lut/cube_parser.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

// `strength` is held to 0..1; the table's rows are N (1D) or N x N x N (cube, red fastest).
void apply_lut_pixels(Bytes& pixels, const CubeLut& lut, float strength);

}  // namespace qv::effects
