// The sub-effects of the sonification effect, known by their `effectType` text.
#pragma once

#include <string>
#include <string_view>

namespace qv {

bool is_sonification_effect_type(std::string_view text);

// The part of the sonification parameters that decides GPU residency.
struct SonificationParameters {
  std::string effectType = "echo";
};

bool sonification_type_is_known(SonificationParameters parameters);

}  // namespace qv
