// The ten built-in film looks, each a 17-point cube generated from a short chain of tone and
// colour operations the first time it is asked for, then shared for the life of the process.
#pragma once

#include <string_view>

#include "effects/colour/lut/cube_parser.hpp"

namespace qv::effects {

struct BuiltinLook {
  std::string_view preset;
  std::string_view title;
};
inline constexpr BuiltinLook kBuiltinLooks[] = {
    {"kodakPortra400", "Kodak Portra 400"},   {"kodakTriX400", "Kodak Tri-X 400"},
    {"fujiVelvia50", "Fuji Velvia 50"},       {"fujiPro400H", "Fuji Pro 400H"},
    {"lomoColor100", "Lomography Color 100"}, {"bleachBypass", "Bleach Bypass"},
    {"cinestill800T", "Cinestill 800T"},      {"vintageCyanotype", "Vintage Cyanotype"},
    {"polaroid600", "Polaroid 600"},          {"dayForNight", "Day for Night"},
};

// The look's table (kind Cube3d, size 17, titled), or none for a name that is not one of the
// ten (the match is exact and case-sensitive).
const CubeLut* builtin_lut_look(std::string_view preset);

}  // namespace qv::effects
