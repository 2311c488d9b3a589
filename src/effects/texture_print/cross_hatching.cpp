/*
 * Translates a hatching record into the parameter block of one GPU pass and runs that pass over
 * the image. Lengths become pixels, words become mode codes or angle sets, and colour texts become
 * vectors, with a fallback for unknown words and unreadable colours. The run resolves and logs the
 * parameters first, then answers an empty image, checks the buffer size and dispatches. A
 * process-wide flag lets the first run log at a higher level than later ones.
 */
#include "effects/texture_print/cross_hatching.hpp"

#include <algorithm>
#include <atomic>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// The description is a local static, built once and then returned by reference to every caller.
const json::RecordDesc& record_desc(const CrossHatchingParameters*) {
  using R = CrossHatchingParameters;
  static const json::RecordDesc d = json::record<R>(
      "CrossHatchingParameters",
      {json::field<&R::style>("style").defaulted(), json::lenient<&R::layerCount>("layerCount").defaulted(),
       json::field<&R::lineSpacing>("lineSpacing").defaulted(),
       json::field<&R::lineSpacingUnit>("lineSpacingUnit").defaulted(),
       json::field<&R::lineThickness>("lineThickness").defaulted(),
       json::field<&R::lineThicknessUnit>("lineThicknessUnit").defaulted(),
       json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::hatchInkDensity>("hatchInkDensity").defaulted(),
       json::field<&R::hatchOverprint>("hatchOverprint").defaulted(),
       json::field<&R::hatchLineRoughness>("hatchLineRoughness").defaulted(),
       json::field<&R::hatchEdgeBoost>("hatchEdgeBoost").defaulted(),
       json::field<&R::background>("background").defaulted(), json::field<&R::customAngles>("customAngles").defaulted(),
       json::field<&R::printColorMode>("printColorMode").defaulted(),
       json::field<&R::printInkColor>("printInkColor").defaulted(),
       json::field<&R::printPaperColor>("printPaperColor").defaulted()});
  return d;
}

Result<CrossHatchingParameters, json::JsonError> cross_hatching_parameters_from_value(const json::Value& parameters) {
  return json::from_value<CrossHatchingParameters>(parameters);
}

namespace {

// Any alpha in the text is replaced by 1, so ink and paper are opaque; a text that does not parse
// gives the fallback colour.
gpu::Vec4 rgb_of(const std::string& text, std::array<float, 4> fallback) {
  const auto c = parse_hex_color_rgba(text).value_or(fallback);
  return {c[0], c[1], c[2], 1};
}

// Degrees to radians, pi / 180.
constexpr float kDeg = 0.017453292f;

}  // namespace

// The image size is needed because lengths may be given in percent; the same record can resolve to
// different pixel values for different images.
gpu::CrossHatchingParams cross_hatching_gpu_params(const CrossHatchingParameters& p, std::uint32_t width,
                                                   std::uint32_t height) {
  gpu::CrossHatchingParams c;
  c.width = width, c.height = height;
  // There are four angle slots, so 0 layers become 1 and 9 become 4.
  c.layer_count = std::clamp(p.layerCount, 1u, 4u);
  // Any word other than these two selects mode 0, including the default "whitePaper".
  c.background_mode = p.background == "blackPaper" ? 1 : p.background == "transparent" ? 2 : 0;
  const float spacing = percent_length_to_pixels(p.lineSpacingUnit, 0, width, height, p.lineSpacing);
  // Written as a comparison so that NaN, which fails it, also ends at the minimum of one pixel;
  // the thickness below does the same with a quarter pixel.
  c.line_spacing = spacing >= 1 ? spacing : 1.0f;
  const float thickness = percent_length_to_pixels(p.lineThicknessUnit, 0, width, height, p.lineThickness);
  c.line_thickness = thickness >= 0.25f ? thickness : 0.25f;
  c.threshold = std::clamp(p.threshold, 0.0f, 1.0f);
  // All four slots are filled whatever the layer count. "diagonal" and the default style hold the
  // same first three angles in a different order, 45, 90, 135 against 45, 135, 90. The "etching"
  // values are already radians, about 43, 117, 22 and 68 degrees, and only that style sets a
  // jitter here. Custom angles are converted without a range limit.
  if (p.style == "custom")
    c.angles_rad = {p.customAngles[0] * kDeg, p.customAngles[1] * kDeg, p.customAngles[2] * kDeg,
                    p.customAngles[3] * kDeg};
  else if (p.style == "diagonal")
    c.angles_rad = {45 * kDeg, 90 * kDeg, 135 * kDeg, 0};
  else if (p.style == "etching")
    c.angles_rad = {0.75049156f, 2.0420351f, 0.38397244f, 1.1868238f}, c.jitter = 1.5f;
  else
    c.angles_rad = {45 * kDeg, 135 * kDeg, 90 * kDeg, 0};
  // "cmyk" has no plates here: it renders as monochrome.
  c.color_mode = p.printColorMode == "duotone" ? 1 : 0;
  // The fallbacks, black ink and white paper, equal the record's default colours.
  c.ink = rgb_of(p.printInkColor, {0, 0, 0, 1});
  c.paper = rgb_of(p.printPaperColor, {1, 1, 1, 1});
  // Density may exceed 1, up to 1.25, unlike the three settings after it, which stop at 1.
  c.hatch_ink_density = std::clamp(p.hatchInkDensity, 0.0f, 1.25f);
  c.hatch_overprint = std::clamp(p.hatchOverprint, 0.0f, 1.0f);
  c.hatch_line_roughness = std::clamp(p.hatchLineRoughness, 0.0f, 1.0f);
  c.hatch_edge_boost = std::clamp(p.hatchEdgeBoost, 0.0f, 1.0f);
  return c;
}

Result<Bytes> run_cross_hatching_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                        const CrossHatchingParameters& parameters) {
  const gpu::CrossHatchingParams params = cross_hatching_gpu_params(parameters, width, height);
  log::trace("skelvarin::cross_hatching", "resolved cross-hatching spatial units",
             {{"line_spacing_px", double(params.line_spacing)}, {"line_thickness_px", double(params.line_thickness)}});
  static std::atomic<bool> dispatched{false};
  // The exchange returns the old value and sets the flag in one step, so among concurrent runs
  // exactly one sees itself as first. The layer count and threshold logged are the record's own,
  // before clamping, while the two lengths are the resolved pixels.
  const bool first = !dispatched.exchange(true);
  (first ? log::info : log::debug)("quorvane::effects::cross_hatching",
                                   first ? "cross-hatching effect dispatched on GPU" : "cross-hatching dispatch",
                                   {{"event", first ? "first_dispatch" : "dispatch"},
                                    {"style", parameters.style},
                                    {"layer_count", double(parameters.layerCount)},
                                    {"line_spacing_px", double(params.line_spacing)},
                                    {"line_thickness_px", double(params.line_thickness)},
                                    {"threshold", double(parameters.threshold)},
                                    {"background", parameters.background},
                                    {"print_color_mode", parameters.printColorMode},
                                    {"width", double(width)},
                                    {"height", double(height)}});
  // This precedes the size check, so an image without area succeeds with an empty result whatever
  // the buffer holds.
  if (width == 0 || height == 0) return Bytes{};
  // Widening before multiplying matters for large images: 40000 x 30000 x 4 is 4.8 billion bytes,
  // beyond 32 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"cross_hatching input size mismatch: expected " + std::to_string(expected) + " bytes (" +
               std::to_string(width) + "x" + std::to_string(height) + " RGBA), got " + std::to_string(pixels.size())};
  // The pass's result is returned as it is, so a GPU failure reaches the caller; no CPU path
  // follows.
  return gpu::run_image_pass("cross_hatching", "main", gpu::params_bytes(params), pixels, width, height);
}

}  // namespace qv::effects
