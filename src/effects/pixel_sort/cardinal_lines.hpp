// The straight rows and columns of the CPU core when no GPU lane sorts: each line is read into
// its thread's scratch and split, and each span is finished and written out as soon as it closes,
// so no span and no coordinate is ever stored (a line's geometry gives every pixel's place).
#pragma once

#include <cstdint>

#include "effects/pixel_sort/span_finish.hpp"
#include "effects/pixel_sort/spans.hpp"
#include "utils/bytes.hpp"

namespace qv::effects::pixel_sort {

// The bytes the general path would write: the spans over the picture, or over transparent black
// when only the sorted pixels are kept. `pixels` holds width * height RGBA words.
Bytes sort_cardinal_lines(const SpanFinishContext& context, const IntervalSettings& settings, const Bytes& pixels,
                          std::uint32_t width, std::uint32_t height, Cardinal direction, bool only_sorted);

}  // namespace qv::effects::pixel_sort
