/*
 * Decides whether an `effectType` text names one of a fixed list of sub-effects, both for a bare
 * string and for a parameter record.
 */
#include "effects/sonification_types.hpp"

#include <array>

namespace qv {

bool is_sonification_effect_type(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kTypes = {"echo",    "bass",    "treble",  "phaser",   "chorus",
                                                              "flanger", "vibrato", "tremolo", "lowpass",  "acrusher",
                                                              "highpass", "distortion", "compressor", "time_stretch"};
  // Matching is exact and case-sensitive, so "Echo" or an empty text is unknown.
  for (auto t : kTypes)
    if (t == text) return true;
  return false;
}

bool sonification_type_is_known(SonificationParameters parameters) { return is_sonification_effect_type(parameters.effectType); }

}  // namespace qv
