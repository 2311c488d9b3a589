/*
 * Resolves the cells displacement record into the parameter block of a single per-pixel pass.
 * Lengths become pixels, the mode text becomes a number, and out-of-range or NaN values are
 * replaced, so the kernel gets finite lengths. The entry on bytes builds the same set-up and hands
 * it to the shared per-pixel runner, which keeps both ways in on one set of rules.
 */
#include "effects/distortion/cells_displacement.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const CellsDisplacementParameters*) {
  using R = CellsDisplacementParameters;
  static const json::RecordDesc d = json::record<R>(
      "CellsDisplacementParameters",
      {json::field<&R::cellSize>("cellSize").defaulted(), json::field<&R::cellSizeUnit>("cellSizeUnit").defaulted(),
       json::field<&R::displacement>("displacement").defaulted(),
       json::field<&R::displacementUnit>("displacementUnit").defaulted(), json::field<&R::mode>("mode").defaulted(),
       json::field<&R::softWidth>("softWidth").defaulted(), json::field<&R::softWidthUnit>("softWidthUnit").defaulted(),
       json::field<&R::jitter>("jitter").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<CellsDisplacementParameters, json::JsonError> cells_displacement_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<CellsDisplacementParameters>(parameters);
}

namespace {

// Lengths past this are larger than any frame; holding them here keeps every tap position and
// cell index a number the kernel's casts can take.
constexpr float kLongestCellLength = 16777216.0f;

// At least `least`, which no number also gives.
float cells_length(float pixels, float least) { return pixels >= least ? std::min(pixels, kLongestCellLength) : least; }

}  // namespace

// The last argument, the render scale, is unnamed because nothing here depends on it; lengths
// follow from the width and height alone. An empty frame returns before any length is resolved.
Result<PerPixelSetup> cells_displacement_per_pixel_params(const CellsDisplacementParameters& p, std::uint32_t width,
                                                          std::uint32_t height, float) {
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  float mode = 0;
  // Both spellings are accepted. Other texts keep mode 0 and raise no error.
  if (p.mode == "radial_out" || p.mode == "radialOut")
    mode = 1;
  else if (p.mode == "radial_in" || p.mode == "radialIn")
    mode = 2;
  const float displacement = percent_length_to_pixels(p.displacementUnit, 0, width, height, p.displacement);
  // The cell is at least 1 pixel, so 0.3 becomes 1 and a division by it stays defined, while the
  // soft width may be 0. The displacement keeps its sign, so -50 stays -50. NaN is tested apart
  // because std::clamp would pass it through. At 1920 x 1080 the centre is (960, 540).
  const gpu::CellsDisplacementParams block{
      .cell = cells_length(percent_length_to_pixels(p.cellSizeUnit, 0, width, height, p.cellSize), 1.0f),
      .jitter = p.jitter >= 0.0f ? std::min(p.jitter, 1.0f) : 0.0f,
      .displacement =
          std::isnan(displacement) ? 0.0f : std::clamp(displacement, -kLongestCellLength, kLongestCellLength),
      .mode = mode,
      .soft = cells_length(percent_length_to_pixels(p.softWidthUnit, 0, width, height, p.softWidth), 0.0f),
      .centre_x = float(width) * 0.5f,
      .centre_y = float(height) * 0.5f,
      .seed = p.seed};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(block, width, height)};
}

Result<Bytes> run_cells_displacement_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                            const CellsDisplacementParameters& parameters) {
  // The 1 only fills the ignored render scale.
  return run_per_pixel_setup("Cells displacement", pixels, width, height, cells_displacement_per_pixel_params(parameters, width, height, 1));
}

}  // namespace qv::effects
