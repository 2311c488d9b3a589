// Which effects may take the GPU-resident path, by their type and parameters: the vocabulary of
// the effects and family members that have a resident form, and the parameter conditions under
// which such an effect still runs on the CPU. An effect that is not eligible is no error: the
// CPU dispatcher runs it.
#pragma once

#include <string_view>

#include "json/value.hpp"

namespace qv {

// Never fails and reads nothing but the parameters. The tests that need a full parameter record
// answer false until that record's reader is built, so such an effect runs on the CPU path.
bool effect_type_resident_eligible(std::string_view effect_type, const json::Value& parameters);

}  // namespace qv
