/*
 * Reflects a picture about its mirror lines by turning the settings into the parameter block of
 * the shared per-pixel pass. The setup step names the outcome: an error, nothing to do, or a block
 * to run. The run step builds that setup itself, so both entries agree on the modes and the line
 * positions.
 */
#include "effects/distortion/mirror_tile.hpp"

#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MirrorTileParameters*) {
  using R = MirrorTileParameters;
  // Built on the first call and shared from then on; callers get a reference to this one object.
  static const json::RecordDesc d =
      json::record<R>("MirrorTileParameters", {json::field<&R::mirrorMode>("mirrorMode").defaulted(),
                                               json::field<&R::offsetX>("offsetX").defaulted(),
                                               json::field<&R::offsetY>("offsetY").defaulted()});
  return d;
}

Result<MirrorTileParameters, json::JsonError> mirror_tile_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MirrorTileParameters>(parameters);
}

Result<PerPixelSetup> mirror_tile_per_pixel_params(const MirrorTileParameters& p, std::uint32_t width,
                                                   std::uint32_t height, float) {
  // The mode is judged before the empty-picture test, so an unknown name is refused even for a
  // picture with no pixels.
  float mode = 0;
  if (p.mirrorMode == "vertical")
    mode = 1;
  else if (p.mirrorMode == "quad")
    mode = 2;
  else if (p.mirrorMode != "horizontal")
    return Err{"Unknown mirror mode: " + p.mirrorMode};
  // A picture with no pixels has nothing to mirror (its rows cannot be split either).
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  // Offsets are fractions of the size: at width 200 an offsetX of 0.25 puts the line at 100 + 50 =
  // 150.
  const float w = float(width), h = float(height);
  return PerPixelSetup{PerPixelSetup::Kind::Run,
                       gpu::per_pixel_params(gpu::MirrorTileParams{.centre_x = w / 2.0f + p.offsetX * w,
                                                                   .centre_y = h / 2.0f + p.offsetY * h,
                                                                   .mode = mode},
                                             width, height)};
}

Result<Bytes> run_mirror_tile_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const MirrorTileParameters& parameters) {
  auto setup = mirror_tile_per_pixel_params(parameters, width, height, 1);
  if (setup.ok() && setup->kind == PerPixelSetup::Kind::Run)
    return run_per_pixel_effect("Mirror tile", pixels, setup->params);
  // The size check comes first, as on the kernel's path.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Mirror tile: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  // Reached with a right byte length, so what is left is a bad mode or an empty picture.
  if (!setup.ok()) return Err{setup.error()};
  return pixels;
}

}  // namespace qv::effects
