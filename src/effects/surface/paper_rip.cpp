/*
 * Turns paper rip settings into one parameter block for the per-pixel kernel and runs that kernel
 * over an RGBA image. The record is first read from JSON through the field list in record_desc.
 * paper_rip_per_pixel_params then resolves its lengths, angles and fractions for one frame size,
 * so a block fits just the width and height it was built with. run_paper_rip_effect checks the
 * buffer, builds the block, logs it on request and returns the kernel's image or an error.
 */
#include "effects/surface/paper_rip.hpp"

#include <algorithm>
#include <string>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// The pointer's value is not used; its type picks this overload among the records' descriptions.
// The list is a function-local static, so it is built on the first call and the returned reference
// stays valid afterwards.
const json::RecordDesc& record_desc(const PaperRipParameters*) {
  using R = PaperRipParameters;
  static const json::RecordDesc d =
      json::record<R>("PaperRipParameters", {json::field<&R::position>("position").defaulted(),
                                             json::field<&R::angle>("angle").defaulted(),
                                             json::field<&R::jaggedness>("jaggedness").defaulted(),
                                             json::field<&R::jaggednessUnit>("jaggednessUnit").defaulted(),
                                             json::field<&R::frequency>("frequency").defaulted(),
                                             json::field<&R::microJitter>("microJitter").defaulted(),
                                             json::field<&R::microJitterUnit>("microJitterUnit").defaulted(),
                                             json::field<&R::fiberWidth>("fiberWidth").defaulted(),
                                             json::field<&R::fiberWidthUnit>("fiberWidthUnit").defaulted(),
                                             json::field<&R::fiberDensity>("fiberDensity").defaulted(),
                                             json::field<&R::fiberFreq>("fiberFreq").defaulted(),
                                             json::field<&R::fiberColor>("fiberColor").defaulted(),
                                             json::field<&R::edgeDarkenStrength>("edgeDarkenStrength").defaulted(),
                                             json::field<&R::edgeDarkenWidth>("edgeDarkenWidth").defaulted(),
                                             json::field<&R::edgeDarkenWidthUnit>("edgeDarkenWidthUnit").defaulted(),
                                             json::field<&R::foldRelief>("foldRelief").defaulted(),
                                             json::field<&R::foldLightAngle>("foldLightAngle").defaulted(),
                                             json::field<&R::foldSpecular>("foldSpecular").defaulted(),
                                             json::field<&R::backingColor>("backingColor").defaulted(),
                                             json::field<&R::keepSide>("keepSide").defaulted(),
                                             json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<PaperRipParameters, json::JsonError> paper_rip_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PaperRipParameters>(parameters);
}

gpu::PerPixelParams paper_rip_per_pixel_params(const PaperRipParameters& p, std::uint32_t width, std::uint32_t height) {
  // Each length travels with its own unit text, so a value must be passed with the unit field that
  // belongs to it.
  auto length = [&](const std::string& unit, float value) {
    return percent_length_to_pixels(unit, 0, width, height, value);
  };
  gpu::PaperFoldParams b;
  b.position = clamp_unit(p.position);
  // The factor is pi / 180: 90 degrees becomes about 1.5708. The angle is not wrapped to one turn
  // here.
  b.angle = p.angle * 0.017453292f;
  b.frequency = p.frequency;
  b.keep_below = p.keepSide == "below" ? 1.0f : 0.0f;
  // Jaggedness and micro jitter keep a negative sign, while the fibre and darkening widths below
  // are floored at 0.
  b.jaggedness = length(p.jaggednessUnit, p.jaggedness);
  b.micro_jitter = length(p.microJitterUnit, p.microJitter);
  b.fiber_width = std::max(length(p.fiberWidthUnit, p.fiberWidth), 0.0f);
  b.fiber_density = clamp_unit(p.fiberDensity);
  b.fiber_freq = p.fiberFreq;
  b.edge_darken_strength = clamp_unit(p.edgeDarkenStrength);
  b.edge_darken_width = std::max(length(p.edgeDarkenWidthUnit, p.edgeDarkenWidth), 0.0f);
  b.seed = p.seed;
  // The comma makes both copies one loop body. Channel bytes are passed on unscaled, so 248 stays
  // 248 rather than becoming a fraction.
  for (int i = 0; i < 4; ++i) b.fiber_color[i] = p.fiberColor[i], b.backing_color[i] = p.backingColor[i];
  b.fold_relief = clamp_unit(p.foldRelief);
  b.fold_light_angle = p.foldLightAngle * 0.017453292f;
  b.fold_specular = clamp_unit(p.foldSpecular);
  return gpu::per_pixel_params(b, width, height);
}

Result<Bytes> run_paper_rip_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const PaperRipParameters& parameters) {
  // Widening the first factor makes the whole product 64-bit. A 65536 x 65536 frame needs
  // 17179869184 bytes, which would wrap to 0 in 32 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Paper Rip: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  // Placed after the size check, so an empty frame is accepted just when its buffer is empty too,
  // and no kernel run is started for it.
  if (width == 0 || height == 0) return pixels;
  const gpu::PerPixelParams params = paper_rip_per_pixel_params(parameters, width, height);
  // The block is unpacked from the finished parameters, so the log shows the numbers the kernel
  // will get; the test spares that work when debug logging is off.
  if (log::enabled(log::Level::Debug, "skelvarin::paper_rip")) {
    const auto b = gpu::per_pixel_block<gpu::PaperFoldParams>(params);
    log::debug("skelvarin::paper_rip", "resolved spatial units",
               {{"jaggedness_px", double(b.jaggedness)},
                {"micro_jitter_px", double(b.micro_jitter)},
                {"fiber_width", double(b.fiber_width)},
                {"darken_width", double(b.edge_darken_width)},
                {"fold_relief", double(b.fold_relief)}});
  }
  auto out = gpu::run_per_pixel_kernel(params, pixels);
  // The kernel's own error text is kept after the prefix.
  if (!out.ok()) return Err{"Paper Rip requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
