/*
 * Reads mask settings from JSON, packs them into the numeric block of the shared per-pixel kernel
 * and runs that kernel over a frame. Control goes one way: the record description drives the
 * parse, the parsed texts and numbers become plain floats, and the run hands the block on with the
 * pixels. Packing has no failure path, since an unknown text falls to code 0 and a number out of
 * range is held to a limit, so errors come from the parse or from the run.
 */
#include "effects/texture_print/data_mask.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is never read; its type alone picks this overload among the record descriptions.
const json::RecordDesc& record_desc(const DataMaskParameters*) {
  using R = DataMaskParameters;
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const json::RecordDesc d =
      json::record<R>("DataMaskParameters", {json::field<&R::dataMaskPattern>("dataMaskPattern").defaulted(),
                                             json::field<&R::dataMaskSource>("dataMaskSource").defaulted(),
                                             json::field<&R::dataMaskScale>("dataMaskScale").defaulted(),
                                             json::field<&R::dataMaskScaleUnit>("dataMaskScaleUnit").defaulted(),
                                             json::field<&R::dataMaskAngle>("dataMaskAngle").defaulted(),
                                             json::field<&R::dataMaskOffsetX>("dataMaskOffsetX").defaulted(),
                                             json::field<&R::dataMaskOffsetY>("dataMaskOffsetY").defaulted(),
                                             json::field<&R::dataMaskPower>("dataMaskPower").defaulted(),
                                             json::field<&R::dataMaskRounding>("dataMaskRounding").defaulted(),
                                             json::field<&R::dataMaskSmoothness>("dataMaskSmoothness").defaulted(),
                                             json::field<&R::dataMaskInvert>("dataMaskInvert").defaulted(),
                                             json::field<&R::dataMaskColorMode>("dataMaskColorMode").defaulted(),
                                             json::field<&R::dataMaskBackground>("dataMaskBackground").defaulted(),
                                             json::field<&R::dataMaskInkColor>("dataMaskInkColor").defaulted(),
                                             json::field<&R::dataMaskPaperColor>("dataMaskPaperColor").defaulted()});
  return d;
}

Result<DataMaskParameters, json::JsonError> data_mask_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DataMaskParameters>(parameters);
}

namespace {

// Strips white space at both ends, then lowers the rest, so "  Dots " becomes "dots" and a blank
// text becomes empty. Both character calls need the cast to unsigned char, because a negative char
// is undefined behaviour for them.
std::string trimmed_lower(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects text that is already trimmed and in lower case. The default "blocks" has no test of its
// own: it gets 0 the same way as any unknown name.
float mask_pattern_id(const std::string& pattern) {
  if (pattern == "dot" || pattern == "dots" || pattern == "circle" || pattern == "circles") return 1;
  if (pattern == "line" || pattern == "lines" || pattern == "stripe" || pattern == "stripes") return 2;
  if (pattern == "diamond" || pattern == "diamonds") return 3;
  return 0;
}

// Scales the parsed channels from 0..1 to 0..255 and drops the alpha, so "#e8e9e4" gives 232, 233,
// 228.
std::array<float, 3> colour_bytes(std::string_view text) {
  const auto rgba = parse_hex_color_rgba(text).value_or(std::array<float, 4>{0, 0, 0, 1});
  return {rgba[0] * 255.0f, rgba[1] * 255.0f, rgba[2] * 255.0f};
}

// Held to lo..hi; no number counts as `fallback`.
float held_or(float v, float lo, float hi, float fallback) { return std::isnan(v) ? fallback : std::clamp(v, lo, hi); }

}  // namespace

gpu::PerPixelParams data_mask_per_pixel_params(const DataMaskParameters& p, std::uint32_t width, std::uint32_t height) {
  // With the default 1.6 %, a shorter side of 1000 pixels gives a cell of 16.
  const float cell = percent_length_to_pixels(p.dataMaskScaleUnit, 0, width, height, p.dataMaskScale);
  // Degrees to radians. An infinite or NaN angle becomes 0, since its sine and cosine would be NaN
  // and spoil the whole block.
  const float angle = std::isfinite(p.dataMaskAngle) ? p.dataMaskAngle * 0.017453292f : 0.0f;
  const auto ink = colour_bytes(p.dataMaskInkColor), paper = colour_bytes(p.dataMaskPaperColor);
  // The cell test is written so that NaN fails it and gives 2. In the held numbers an infinity
  // lands on the nearer limit, while NaN takes the last argument: an offset of 5 becomes 2 and a
  // NaN offset 0, but a NaN power becomes 0.05, not the default 0.85.
  return gpu::per_pixel_params(
      gpu::DataMaskParams{.cell = cell >= 2.0f ? cell : 2.0f,
                          .cos_angle = std::cos(angle),
                          .sin_angle = std::sin(angle),
                          .pattern = mask_pattern_id(trimmed_lower(p.dataMaskPattern)),
                          .source = trimmed_lower(p.dataMaskSource) == "alpha" ? 1.0f : 0.0f,
                          .power = held_or(p.dataMaskPower, 0.05f, 8.0f, 0.05f),
                          .rounding = clamp_unit(p.dataMaskRounding),
                          .smoothness = held_or(p.dataMaskSmoothness, 0.0f, 0.5f, 0.0f),
                          .mix_amount = 1,
                          .offset_x = held_or(p.dataMaskOffsetX, -2.0f, 2.0f, 0.0f),
                          .offset_y = held_or(p.dataMaskOffsetY, -2.0f, 2.0f, 0.0f),
                          .invert = p.dataMaskInvert ? 1.0f : 0.0f,
                          .color_mode = trimmed_lower(p.dataMaskColorMode) == "source" ? 1.0f : 0.0f,
                          .ink_r = ink[0],
                          .ink_g = ink[1],
                          .ink_b = ink[2],
                          .paper_r = paper[0],
                          .paper_g = paper[1],
                          .paper_b = paper[2],
                          .background = trimmed_lower(p.dataMaskBackground) == "paper" ? 1.0f : 0.0f},
      width, height);
}

Result<Bytes> run_data_mask_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const DataMaskParameters& parameters) {
  // The block must be built for the same width and height as the pixels, because a percentage cell
  // depends on them.
  return run_per_pixel_effect("Data Mask", pixels, data_mask_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
