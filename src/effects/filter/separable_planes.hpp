// The separable blurs' fast form: each pass on planes of floats (eight neighbouring pixels of one
// channel a register, so no lane carries alpha), the horizontal rows of a tile of the image kept
// in a ring of 2r + 1 rows that the vertical pass reads while they are in cache. Every output
// value is the same sequence of f32 operations as the plain rule (taps in order, a multiply and
// an add each, or adds then one scale for a box, each pass rounded to bytes), so the bytes are
// the same.
#pragma once

#include <cstdint>

#include "utils/bytes.hpp"

namespace qv::effects {

// Radii beyond this take the plain form: the ring and the tiles' overlap would outgrow the cache.
inline constexpr std::int32_t kPlanesMaxRadius = 64;

// The first `rows` rows of `pixels` (RGBA8, `width` a row) blurred into `out` (of the same
// length): `weights` of 2r + 1 taps, or none for a box whose sum is scaled by `scale`. False when
// this CPU lacks AVX2 or the radius is beyond kPlanesMaxRadius; `out` is then untouched.
bool separable_planes_rgba(const Bytes& pixels, std::uint32_t width, std::uint32_t rows, const float* weights,
                           std::int32_t radius, float scale, Bytes& out);

}  // namespace qv::effects
