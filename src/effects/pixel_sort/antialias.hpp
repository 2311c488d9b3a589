// The path antialias of the pixel sort on the CPU: where the sorted image differs from the
// source, edge pixels blend their colour towards the average along the strongest local edge,
// which softens the hard steps at the ends of sorted runs. Alpha never changes.
#pragma once

#include <cstdint>

#include "utils/bytes.hpp"

namespace qv::effects::pixel_sort {

// `strength_percent` is clamped to 0..100; 0, an empty size or buffers that are not both
// width * height * 4 bytes give the sorted image unchanged.
Bytes pixel_sort_antialias_cpu(const Bytes& source, Bytes sorted, std::uint32_t width, std::uint32_t height,
                               float strength_percent);

}  // namespace qv::effects::pixel_sort
