// The press model that halftone and risograph share: both kernel blocks and both parameter
// records carry its settings under the same names, so one fill serves both.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qv::effects {

// The press model on, with the plan's paper detail (octaves) and the record's print settings.
template <class Block, class Record>
void fill_print_press(Block& b, const Record& p, std::uint32_t octaves) {
  const auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  b.enhanced_mode = 1;
  b.quality_octaves = octaves;
  b.print_seed = p.printSeed;
  b.black_generation = unit(p.printBlackGeneration), b.ink_limit = unit(p.printInkLimit);
  b.plate_curve = unit(p.printPlateCurve), b.trapping = unit(p.printTrapping), b.overprint = unit(p.printOverprint);
  b.paper_absorption = unit(p.printPaperAbsorption), b.registration_drift = unit(p.printRegistrationDrift);
}

}  // namespace qv::effects
