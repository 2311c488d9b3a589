/*
 * Packs one record into the datamosh kernel's block for either of two effects, smear and flow
 * field, and runs the kernel on a picture's bytes. Both go through the same packing function and
 * differ in the mode lane alone. The packing replaces NaN inputs and resolves the amount to
 * pixels, so callers can pass the record as it was read.
 */
#include "effects/distortion/datamosh.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const DatamoshParameters*) {
  using R = DatamoshParameters;
  static const json::RecordDesc d = json::record<R>(
      "DatamoshParameters",
      {json::field<&R::amount>("amount").defaulted(), json::field<&R::amountUnit>("amountUnit").defaulted(),
       json::field<&R::angle>("angle").defaulted(), json::field<&R::weightSource>("weightSource").defaulted(),
       json::field<&R::noiseScale>("noiseScale").defaulted(), json::lenient<&R::noiseSeed>("noiseSeed").defaulted(),
       json::field<&R::flow>("flow").defaulted(), json::field<&R::flowDepth>("flowDepth").defaulted()});
  return d;
}

Result<DatamoshParameters, json::JsonError> datamosh_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DatamoshParameters>(parameters);
}

namespace {

// Lanes held finite and within 2^24, where floats still count pixels: the kernel's offsets and
// noise coordinates meet no infinity or NaN.
float lane(float v) { return v == v ? std::clamp(v, -16777216.0f, 16777216.0f) : 0.0f; }

gpu::PerPixelParams datamosh_params(const DatamoshParameters& p, bool flow_field, std::uint32_t width,
                                    std::uint32_t height) {
  constexpr float kPi = 3.14159265358979f;
  // Keeps the fraction of a turn, since whole turns change nothing: 1.25 gives 0.25, and -0.25 is
  // lifted to 0.75 on the next line. An infinity would turn into NaN in the subtraction, so it
  // counts as 0 first.
  const float turn = std::isfinite(p.flow) ? p.flow - std::trunc(p.flow) : 0.0f;
  const float f = turn < 0.0f ? turn + 1.0f : turn;
  const float depth = lane(p.flowDepth);
  // The flow offsets walk a circle of radius depth: depth 2 at flow 0.25 gives about (0, 2), and
  // flow 1 lands back on flow 0, so an animated flow loops without a jump. With depth 0 the flow
  // has no effect. std::max hands back a NaN given as its first argument, so lane has to stay
  // outside it for the noise scale.
  return gpu::per_pixel_params(
      gpu::DatamoshParams{.mode = flow_field ? 1.0f : 0.0f,
                          .amount = lane(percent_length_to_pixels(p.amountUnit, 0, width, height, p.amount)),
                          .angle = lane(p.angle * kPi / 180.0f),
                          .weight = p.weightSource == "noise" ? 1.0f : 0.0f,
                          .noise_scale = lane(std::max(p.noiseScale, 0.0f)),
                          .seed_offset_x = float(p.noiseSeed) * 0.7548776f,
                          .seed_offset_y = float(p.noiseSeed) * 0.5698403f,
                          .flow_offset_x = depth * std::cos(2.0f * kPi * f),
                          .flow_offset_y = depth * std::sin(2.0f * kPi * f)},
      width, height);
}

}  // namespace

gpu::PerPixelParams smear_per_pixel_params(const DatamoshParameters& p, std::uint32_t width, std::uint32_t height) {
  return datamosh_params(p, false, width, height);
}

gpu::PerPixelParams flow_field_per_pixel_params(const DatamoshParameters& p, std::uint32_t width,
                                                std::uint32_t height) {
  return datamosh_params(p, true, width, height);
}

// The length of the pixels is not tested here; a mismatch comes back as the error of the per-pixel
// run.
Result<Bytes> run_smear_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const DatamoshParameters& p) {
  return run_per_pixel_effect("Datamosh", pixels, smear_per_pixel_params(p, width, height));
}

Result<Bytes> run_flow_field_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const DatamoshParameters& p) {
  return run_per_pixel_effect("Datamosh", pixels, flow_field_per_pixel_params(p, width, height));
}

}  // namespace qv::effects
