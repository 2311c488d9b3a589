/*
 * Turns the ring controls into a block of kernel values for one frame size, then hands that block
 * and the pixels to the shared per-pixel runner. Reading the record applies no limits; they come
 * in when the block is built, so any route to the kernel has to pass through that step. The block
 * holds pixel lengths and must be built again when the width or height changes.
 */
#include "effects/distortion/droste.hpp"

#include <cmath>

#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const DrosteParameters*) {
  using R = DrosteParameters;
  static const json::RecordDesc d = json::record<R>(
      "DrosteParameters",
      {json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted(),
       json::field<&R::innerRadius>("innerRadius").defaulted(), json::field<&R::outerRadius>("outerRadius").defaulted(),
       json::field<&R::rotationPerPeriod>("rotationPerPeriod").defaulted(), json::field<&R::zoom>("zoom").defaulted(),
       json::field<&R::edgeMode>("edgeMode").defaulted()});
  return d;
}

Result<DrosteParameters, json::JsonError> droste_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DrosteParameters>(parameters);
}

gpu::PerPixelParams droste_per_pixel_params(const DrosteParameters& p, std::uint32_t width, std::uint32_t height) {
  const float w = float(width), h = float(height);
  const float inner = clamp_range(p.innerRadius, 0.0001f, 0.99f);
  // The outer radius stays above the inner one, which keeps the logarithm below positive: an inner
  // of 0.5 with an outer of 0.2 gives 0.501. Even the largest inner, 0.99, leaves the lower bound
  // under 1.
  const float outer = clamp_range(p.outerRadius, inner + 0.001f, 1.0f);
  const float half_diagonal = 0.5f * std::sqrt(w * w + h * h);
  const float inner_r = half_diagonal * inner;
  const float edge = p.edgeMode == "mirror" ? 2.0f : p.edgeMode == "wrap" ? 1.0f : 0.0f;
  // An angle too large for a float has no direction left: it counts as no turn.
  const float rotation = p.rotationPerPeriod * 0.017453292f;
  // The half diagonal cancels in the period, so the defaults give ln(0.5 / 0.1), about 1.609, at
  // every frame size.
  return gpu::per_pixel_params(gpu::DrosteParams{.centre_x = clamp_unit(p.centerX) * w,
                                                 .centre_y = clamp_unit(p.centerY) * h,
                                                 .edge = edge,
                                                 .inner_radius = inner_r,
                                                 .period = std::log((half_diagonal * outer) / inner_r),
                                                 .rotation = std::isfinite(rotation) ? rotation : 0.0f,
                                                 .zoom = clamp_range(p.zoom, 0.001f, 3.0e38f)},
                               width, height);
}

Result<Bytes> run_droste_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const DrosteParameters& parameters) {
  return run_per_pixel_effect("Droste", pixels, droste_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
