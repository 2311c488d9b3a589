// Lengths with a unit: a parameter `x` has a companion text `xUnit`. "%" and "percent" (exact)
// mean a percentage of a reference dimension of the image; every other text means pixels. The
// effects' set-ups resolve their lengths at the render size with these.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::effects {

inline bool is_percent_unit(std::string_view unit) { return unit == "%" || unit == "percent"; }

// The reference of a percentage by `mode`: 0 the shorter side, 1 the width, 2 the height, any
// other the diagonal.
float percent_length_to_pixels(std::string_view unit, std::uint8_t mode, std::uint32_t width, std::uint32_t height,
                               float value);

// The text effect's form: a percentage by mode (0 the shorter side, 1 the width, any other the
// height); any other unit scales the value by `scale`, taken as 0 when negative or no number.
float scaled_length_to_pixels(std::string_view unit, std::uint8_t mode, std::uint32_t width, std::uint32_t height,
                              float value, float scale);

// A length in pixels made whole for a kernel's cell or band: rounded half away from zero, at
// least `least` and at most 2^24 (where floats stop counting pixels); no number counts as `least`.
float whole_pixels_at_least(float pixels, float least);
// A signed offset in pixels made whole the same way, within -2^24..2^24; no number counts as 0.
float whole_signed_pixels(float pixels);

}  // namespace qv::effects
