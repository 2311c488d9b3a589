// What happens to one span after the interval splitter: dropped by the quantity draw, shuffled
// or sorted, then the optional finishing passes in their fixed order (smoothing, mirror,
// interval blur, feather, interval shift), each on the span as a list in span order.
#pragma once

#include <cstdint>
#include <optional>

#include "effects/gradient_lut.hpp"

#include "effects/pixel_sort/spans.hpp"

namespace qv::effects {
struct PixelSortParameters;
}

namespace qv::effects::pixel_sort {

struct SpanFinishContext {
  const PixelSortParameters& parameters;  // normalised
  PixelSortKey key = kKeyBrightness;
  std::int32_t direction = 1;
  std::optional<GradientLut> gradient;  // present when the sorted spans take the gradient's colours
};

// The table of `gradient`: the preset or palette `palette`, else the record's own stops, in the
// record's colour space; none when `gradient` is off.
std::optional<GradientLut> pixel_sort_gradient(const PixelSortParameters& p);
// Pixel i of n takes entry round(i / (n - 1) * 255); a single pixel takes entry 0.
void map_span_to_gradient(std::vector<std::uint32_t>& pixels, const GradientLut& lut);

// +1 for "ascending", -1 for "descending", else -1 when `inverse` is set.
std::int32_t sort_direction(const PixelSortParameters& p);

// `gpu_sorted`, when a GPU lane sorted this span, replaces its pixels in place of the sort.
void finish_pixel_sort_span(const SpanFinishContext& context, SortSpan& span,
                            const std::vector<std::uint32_t>* gpu_sorted = nullptr);
// The same for a span known by its pixels and where its first and last pixels came from (the
// seeds of the shuffle and of the quantity draw); false when the draw drops the span.
struct SpanEnds {
  Coord first, last;
};
bool finish_span_pixels(const SpanFinishContext& context, std::vector<std::uint32_t>& pixels,
                        const std::optional<SpanEnds>& ends, const std::vector<std::uint32_t>* gpu_sorted = nullptr);

// The passes, exposed for their own tests; each is a no-op where its setting disables it.
void smooth_span(std::vector<std::uint32_t>& pixels, float smoothing);
void mirror_span(std::vector<std::uint32_t>& pixels, float knee);
void blur_span(std::vector<std::uint32_t>& pixels, float interval_blur);
void feather_span(std::vector<std::uint32_t>& pixels, float knee, float opacity);
void shift_span(std::vector<std::uint32_t>& pixels, float interval_shift);

}  // namespace qv::effects::pixel_sort
