/*
 * Takes one span from its cut pixels to its final ones. A quantity draw may drop it; otherwise it
 * takes the GPU's order or is sorted or shuffled here, then goes through gradient, smoothing,
 * mirror, blur, feather and shift. The steps rewrite one pixel vector in place, so each works on
 * what the step before left and their order matters. Random draws are seeded from the span's end
 * coordinates, so a span gives the same result however the spans are spread over threads.
 */
#include "effects/pixel_sort/span_finish.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/named_palettes.hpp"
#include "effects/pixel_sort/pixel_sort.hpp"
#include "utils/chacha12.hpp"
#include "utils/saturating.hpp"

namespace qv::effects::pixel_sort {

namespace {

std::uint32_t channel(std::uint32_t pixel, int c) { return (pixel >> (8 * c)) & 0xFF; }
// v must fit in a byte, or its high bits would spill into the next channel.
std::uint32_t with_channel(std::uint32_t pixel, int c, std::uint32_t v) {
  return (pixel & ~(0xFFu << (8 * c))) | (v << (8 * c));
}
// The cast cuts off the fraction, so callers round first.
std::uint32_t to_byte(float v) { return std::uint32_t(std::clamp(v, 0.0f, 255.0f)); }

// Three box widths whose passes approximate a Gaussian of `sigma`.
std::array<std::int32_t, 3> box_widths(float sigma) {
  if (!(sigma > 0)) return {1, 1, 1};
  const float q = 12.0f * sigma * sigma;
  const auto w = saturating_cast<std::int32_t>(std::floor(std::sqrt(q / 3.0f + 1.0f)));
  // wl is the largest odd width not above the ideal one, and the first m passes use it. Sigma 2
  // gives q = 48, w = 4, wl = 3 and m = 2, so the widths are 3, 3, 5.
  const std::int32_t wl = w % 2 == 1 ? w : w - 1, wu = wl + 2;
  const float lo = float(wl);
  const float m = std::round((q - 3.0f * lo * lo - 12.0f * lo - 9.0f) / (-4.0f * lo - 4.0f));
  std::array<std::int32_t, 3> widths{};
  for (int k = 0; k < 3; ++k) widths[k] = float(k) < m ? wl : wu;
  return widths;
}

// One box pass along the row of red, green and blue values, edges repeating the end pixels.
void box_pass(std::vector<std::array<std::uint32_t, 3>>& row, std::int32_t width) {
  if (width < 3) return;
  // The row must not be empty, since the clamp below needs n - 1 to be at least 0; blur_span
  // returns early in that case.
  const std::int64_t n = std::int64_t(row.size()), r = (width - 1) / 2;
  const float scale = 1.0f / float(2 * r + 1);
  const auto at = [&](std::int64_t i) -> const std::array<std::uint32_t, 3>& {
    return row[std::size_t(std::clamp<std::int64_t>(i, 0, n - 1))];
  };
  std::vector<std::array<std::uint32_t, 3>> out(row.size());
  for (int c = 0; c < 3; ++c) {
    // A running sum adds the entering pixel and takes off the leaving one, so the cost does not
    // grow with the width. Width 3 over 0, 0, 90 gives 0, 30, 60, the last pixel counting twice at
    // the edge.
    std::uint64_t sum = 0;
    for (std::int64_t i = -r; i <= r; ++i) sum += at(i)[c];
    for (std::int64_t i = 0; i < n; ++i) {
      out[std::size_t(i)][c] = std::uint32_t(std::min(std::nearbyint(float(sum) * scale), 255.0f));
      sum += at(i + r + 1)[c];
      sum -= at(i - r)[c];
    }
  }
  row = std::move(out);
}

}  // namespace

std::int32_t sort_direction(const PixelSortParameters& p) {
  // A named order wins; inverse counts only when order is neither of the two words.
  if (p.order == "descending") return -1;
  if (p.order == "ascending") return 1;
  return p.inverse ? -1 : 1;
}

void smooth_span(std::vector<std::uint32_t>& pixels, float smoothing) {
  const std::size_t n = pixels.size();
  if (!(smoothing > 0) || n <= 2) return;
  const float s = std::min(smoothing / 100.0f, 1.0f);
  // Neighbours are read from the copy, or a pixel would mix in the already smoothed one before it.
  const std::vector<std::uint32_t> copy = pixels;
  // Weights 1, 2, 1 over the inner pixels; the two ends and alpha stay as they are. A value of 100
  // between two zeros becomes 50 at full strength and 75 at half.
  for (std::size_t i = 1; i + 1 < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const auto v = float(channel(copy[i], c));
      const float mixed = float(2 * channel(copy[i], c) + channel(copy[i - 1], c) + channel(copy[i + 1], c)) * 0.25f;
      pixels[i] = with_channel(pixels[i], c, to_byte(std::round((mixed - v) * s + v)));
    }
}

void mirror_span(std::vector<std::uint32_t>& pixels, float knee) {
  const std::size_t n = pixels.size();
  if (n <= 1) return;
  const float k = std::clamp(knee, 0.0f, 100.0f);
  // K is the index where the span folds back. Five pixels at knee 50 give K = 2 and read 0, 1, 2,
  // 1, 0; at knee 25, K = 1 and the indices below zero are held at 0, giving 0, 1, 0, 0, 0.
  const auto K = std::int64_t(std::round(k / 100.0f * float(n - 1)));
  const std::vector<std::uint32_t> copy = pixels;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t j = std::int64_t(i) <= K ? std::int64_t(i) : 2 * K - std::int64_t(i);
    pixels[i] = copy[std::size_t(std::clamp<std::int64_t>(j, 0, std::int64_t(n) - 1))];
  }
}

void blur_span(std::vector<std::uint32_t>& pixels, float interval_blur) {
  if (!(interval_blur > 0) || pixels.empty()) return;
  // At full blur sigma is a tenth of the span's length; 200 pixels at 50 give sigma 10.
  const float sigma = interval_blur / 100.0f * (float(pixels.size()) / 10.0f);
  std::vector<std::array<std::uint32_t, 3>> row(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i)
    row[i] = {channel(pixels[i], 0), channel(pixels[i], 1), channel(pixels[i], 2)};
  for (std::int32_t width : box_widths(sigma)) box_pass(row, width);
  // Only the colours were blurred; alpha is kept from the pixel itself.
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = (pixels[i] & 0xFF000000u) | row[i][0] | (row[i][1] << 8) | (row[i][2] << 16);
}

void feather_span(std::vector<std::uint32_t>& pixels, float knee, float opacity) {
  const std::size_t n = pixels.size();
  if (n == 0) return;
  // F is the length of the fade at each end, at most about half the span. Ten opaque pixels at
  // knee 20 and opacity 0 give F = 2 and alphas 0, 128, 255 going inward.
  const auto F = std::int64_t(std::round(std::clamp(knee, 0.0f, 50.0f) / 100.0f * float(n)));
  // A fade that rounds to nothing would divide by zero below.
  if (F <= 0) return;
  const float o = std::clamp(opacity, 0.0f, 100.0f) / 100.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const auto d = float(std::min(i, n - 1 - i));
    const float t = std::min(d / float(F), 1.0f);
    const float alpha = std::round((o + (1.0f - o) * (t * t * (3.0f - 2.0f * t))) * float(pixels[i] >> 24));
    pixels[i] = (pixels[i] & 0x00FFFFFFu) | (to_byte(alpha) << 24);
  }
}

void shift_span(std::vector<std::uint32_t>& pixels, float interval_shift) {
  const auto n = std::int64_t(pixels.size());
  if (interval_shift == 0 || n == 0) return;
  // The remainder keeps its sign and stays shorter than the span, so the rotate iterators stay in
  // range. Ten pixels at shift 25 give 2 and bring the last two to the front; -25 gives -2 and
  // sends the first two to the end.
  const std::int64_t s = saturating_cast<std::int32_t>(std::trunc(interval_shift / 100.0f * float(n))) % n;
  if (s >= 0)
    std::rotate(pixels.begin(), pixels.end() - s, pixels.end());
  else
    std::rotate(pixels.begin(), pixels.begin() - s, pixels.end());
}

std::optional<GradientLut> pixel_sort_gradient(const PixelSortParameters& p) {
  if (!p.gradient) return std::nullopt;
  const std::vector<GradientStop> stops = resolve_named_gradient(p.palette, p.stops);
  GradientLutOptions options;
  options.color_space = p.colorSpace == "oklab" ? GradientColorSpace::Oklab
                        : p.colorSpace == "hsl" ? GradientColorSpace::Hsl
                                                : GradientColorSpace::Rgb;
  return cached_gradient_lut(stops, options);
}

void map_span_to_gradient(std::vector<std::uint32_t>& pixels, const GradientLut& lut) {
  const std::size_t n = pixels.size();
  // Colour comes from the place in the span, not from the pixel: three pixels take entries 0, 128
  // and 255. A single pixel takes entry 0, as n - 1 would be a zero divisor.
  for (std::size_t i = 0; i < n; ++i)
    pixels[i] = lut[n == 1 ? 0 : std::size_t(std::round(double(i) / double(n - 1) * 255.0))];
}

bool finish_span_pixels(const SpanFinishContext& context, std::vector<std::uint32_t>& pixels,
                        const std::optional<SpanEnds>& ends, const std::vector<std::uint32_t>* gpu_sorted) {
  const PixelSortParameters& p = context.parameters;
  if (p.quantity < 100) {
    // The sum is taken unsigned so that it wraps instead of overflowing, then sign-extended; a
    // span without ends uses seed 0.
    const std::uint64_t seed =
        ends ? std::uint64_t(std::int64_t(std::int32_t(std::uint32_t(ends->last.x) + std::uint32_t(ends->last.y)))) : 0;
    ChaCha12 rng(seed);
    // A draw of 0.3 drops the span at quantity 25 and keeps it at 50.
    if (p.quantity <= rng.next_unit_f32() * 100.0f) return false;
  }
  // A GPU list of another length is ignored, and the span is ordered here instead.
  if (gpu_sorted && gpu_sorted->size() == pixels.size()) {
    pixels = *gpu_sorted;
  } else if (context.key == kKeyRandom) {
    if (ends) {
      // x fills the high half and y the low one, so (3, 5) and (5, 3) shuffle differently. Without
      // ends the pixels keep their order.
      ChaCha12 rng((std::uint64_t(std::uint32_t(ends->first.x)) << 32) | std::uint32_t(ends->first.y));
      chacha_shuffle(std::span(pixels), rng);
    }
  } else {
    sort_span_pixels(pixels, context.key, context.direction);
  }
  if (context.gradient) map_span_to_gradient(pixels, *context.gradient);
  smooth_span(pixels, p.smoothing);
  if (p.mirror) mirror_span(pixels, p.mirrorKnee);
  blur_span(pixels, p.intervalBlur);
  if (p.feather) feather_span(pixels, p.featherKnee, p.featherOpacity);
  shift_span(pixels, p.intervalShift);
  return true;
}

void finish_pixel_sort_span(const SpanFinishContext& context, SortSpan& span,
                            const std::vector<std::uint32_t>* gpu_sorted) {
  std::optional<SpanEnds> ends;
  if (!span.coords.empty()) ends = SpanEnds{span.coords.front(), span.coords.back()};
  // A dropped span is replaced by an empty one, which leaves neither pixels nor coordinates to
  // write back.
  if (!finish_span_pixels(context, span.pixels, ends, gpu_sorted)) span = SortSpan{};
}

}  // namespace qv::effects::pixel_sort
