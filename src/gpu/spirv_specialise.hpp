// SPIR-V modules specialised before they reach the driver.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/result.hpp"

namespace qv::gpu {

// 32-bit constants with ids first_id, first_id + 1, ...; where `kept_cases` names any, the
// module's largest switch, of 16 cases or more (a shared kernel's switch over its kernel ids),
// keeps only those cases and sends the others to its default: the caller says so only for a
// module whose largest switch is that one, where the constants make every other case dead or
// equal to the default.
struct SpecialisedConstants {
  uint32_t first_id = 0;
  std::span<const uint32_t> values;
  std::span<const uint32_t> kept_cases = {};
};

// `spirv` with those constants set, every specialisation constant frozen (the others to their
// defaults, as a pipeline leaves them) and the code they make dead removed, debug text too.
// lavapipe translates and optimises a whole module before it folds a constant: a shader whose
// constant picks one of many routines costs seconds that way, and milliseconds once the others
// are gone here. The module must be valid: it is not validated again.
Result<std::vector<uint32_t>> specialise_spirv(std::span<const uint32_t> spirv, SpecialisedConstants constants);

}  // namespace qv::gpu
