// The CPU twin of the directional gather's stretch mode (mode 3 of dir_gather.comp): the same
// taps, weights and bilinear reads in the same order, so the two agree within a step.
#pragma once

#include <cstdint>

#include "gpu/dir_gather.hpp"

namespace qv::gpu {

// Pixels packed RGBA8 words, red low; rows y0..y1 of `out` from the whole of `in`.
void directional_stretch_cpu_rows(const DirGatherParams& params, const uint32_t* in, uint32_t* out, uint32_t y0,
                                  uint32_t y1);

}  // namespace qv::gpu
