/*
 * Multiplies a picture's colours by cosine bands whose phase is pushed along by the picture's own
 * brightness, leaving alpha as it was. resolve_refraction turns the parameters into carrier
 * constants; the CPU scan and the recorded kernel both take their constants from it and their
 * lines from sheared_lines, so a change in either reaches both paths. The CPU scan walks a line
 * twice, first for its mean and then for the running sum, so the order of pixels along a line is
 * part of the result.
 */
#include "effects/distortion/refraction.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "effects/row_loops.hpp"
#include "effects/sheared_lines.hpp"
#include "gpu/distortion/refraction_kernel.hpp"
#include "gpu/pipeline.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const RefractionParameters*) {
  using R = RefractionParameters;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::RecordDesc d =
      json::record<R>("RefractionParameters", {json::field<&R::lineSpacing>("lineSpacing").defaulted(),
                                               json::field<&R::lineSpacingUnit>("lineSpacingUnit").defaulted(),
                                               json::field<&R::refractionStrength>("refractionStrength").defaulted(),
                                               json::field<&R::lineDirection>("lineDirection").defaulted(),
                                               json::field<&R::lineOffset>("lineOffset").defaulted(),
                                               json::field<&R::scanDirection>("scanDirection").defaulted()});
  return d;
}

Result<RefractionParameters, json::JsonError> refraction_parameters_from_value(const json::Value& parameters) {
  return json::from_value<RefractionParameters>(parameters);
}

namespace {

constexpr float kTwoPi = 6.2831855f;

// A NaN or infinite angle or offset would spread through the cosine into every gain, and
// converting NaN to a byte is undefined.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Squaring the raised cosine narrows the bright part: phase 0 gives 1, a quarter turn 0.25 rather
// than 0.5, half a turn 0.
float band(float phase) {
  const float v = std::clamp(0.5f + 0.5f * std::cos(phase), 0.0f, 1.0f);
  return v * v;
}

// The weights add up to 1, so the result lies in 0..1. Alpha is left out; the scan multiplies it
// in.
float luma01(const std::uint8_t* p) { return (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f; }

}  // namespace

RefractionCarrier resolve_refraction(const RefractionParameters& p, std::uint32_t width, std::uint32_t height) {
  float spacing = p.lineSpacing;
  // A percentage is of the shorter side: 11 % of a 1000 x 800 picture is 88 pixels, an omega of
  // about 0.071.
  if (is_percent_unit(p.lineSpacingUnit)) spacing = spacing * float(std::min(width, height)) / 100.0f;
  const float strength = clamp_unit(p.refractionStrength);
  const float direction = finite_or_zero(p.lineDirection) * 0.017453292f;
  // The floor of one pixel keeps a zero spacing from dividing by zero. Strength is squared, so low
  // settings change gently: 0.42 gives a gain of about 3.88. The line offset counts whole periods,
  // 0.5 being half a turn, and is tested after the multiplication so that an overflow there also
  // becomes 0.
  return {.omega = kTwoPi / clamp_range(spacing, 1.0f, 3.0e38f),
          .fm_gain = strength * strength * 22.0f,
          .cos_t = std::cos(direction),
          .sin_t = std::sin(direction),
          .phase_off = finite_or_zero(p.lineOffset * kTwoPi)};
}

Result<Bytes> apply_refraction_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const RefractionParameters& p) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  // Tested ahead of the empty case, so a zero-sized picture that still carries bytes is an error.
  if (pixels.size() != expected)
    return Err{"Refraction: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (width == 0 || height == 0) return pixels;
  const RefractionCarrier k = resolve_refraction(p, width, height);
  const ShearedLines lines = sheared_lines(p.scanDirection, width, height);
  // The zero fill is what fully transparent pixels end up as, since the scan skips writing them.
  Bytes out(pixels.size(), 0);
  // Every pixel belongs to one line, so the lines write apart.
  for_each_row(std::uint32_t(lines.n_lines), [&](std::uint32_t line) {
    // First walk: the line's mean luminance weighted by alpha, so that hidden colours do not
    // count.
    float luma_sum = 0, alpha_sum = 0;
    std::uint32_t x, y;
    for (std::uint32_t step = 0; step < lines.major_length; ++step) {
      if (!lines.cell(line, lines.major_at(step), x, y)) continue;
      const std::uint8_t* px = pixels.data() + (std::size_t(y) * width + x) * 4;
      const float a = px[3] / 255.0f;
      luma_sum += luma01(px) * a, alpha_sum += a;
    }
    // On a wholly transparent line both sums are 0; the floor makes the mean 0 instead of 0/0.
    const float mean = luma_sum / std::max(alpha_sum, 1e-6f);
    float acc = 0;
    for (std::uint32_t step = 0; step < lines.major_length; ++step) {
      if (!lines.cell(line, lines.major_at(step), x, y)) continue;
      const std::size_t at = (std::size_t(y) * width + x) * 4;
      const std::uint8_t* px = pixels.data() + at;
      const float a = px[3] / 255.0f;
      // Adds the alpha-weighted distance from the mean, so the sum comes back to about 0 at the
      // line's end. Opaque lumas 0.8 and 0.2 have the mean 0.5 and give 0.3, then 0.
      acc = acc + luma01(px) * a - mean * a;
      if (px[3] == 0) continue;
      // The phase comes from the pixel's place in the picture, not its step on the line, so bands
      // run on unbroken from one scan line to the next.
      const float carrier = k.omega * (float(x) * k.cos_t + float(y) * k.sin_t) + k.phase_off;
      // With omega as a factor, the shift amounts to fm_gain * acc pixels whatever the spacing:
      // 3.88 * 0.3 is about 1.2 pixels.
      const float fm = k.omega * k.fm_gain * acc;
      const float gain[3] = {band(carrier + fm * 0.84f), band(carrier + fm), band(carrier + fm * 1.16f)};
      for (int c = 0; c < 3; ++c) out[at + c] = std::uint8_t(std::clamp(px[c] * gain[c], 0.0f, 255.0f) + 0.5f);
      out[at + 3] = px[3];
    }
  });
  return out;
}

Result<std::optional<gpu::GpuLayerBuffer>> record_refraction_kernel(const RefractionParameters& p,
                                                                    const ResidentKernelCall& call) {
  if (call.width == 0 || call.height == 0) return std::optional(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const auto* pipelines = call.registry.find("refraction");
  if (!pipelines) return std::optional<gpu::GpuLayerBuffer>();
  // A failed size check becomes an empty optional and its error is dropped, whereas a failed
  // dispatch further down is returned as an error.
  if (!gpu::check_binding_size(call.ctx, std::uint64_t(call.width) * call.height * 4, "quorvane.gpu.refraction.out")
           .ok())
    return std::optional<gpu::GpuLayerBuffer>();
  const RefractionCarrier k = resolve_refraction(p, call.width, call.height);
  const ShearedLines lines = sheared_lines(p.scanDirection, call.width, call.height);
  gpu::RefractionParams block;
  block.width = call.width, block.height = call.height;
  block.major_x = lines.major_x, block.forward = lines.forward;
  block.n_lines = std::uint32_t(lines.n_lines);  // at most width + height
  block.slope = lines.slope, block.line_off = lines.line_off;
  block.omega = k.omega, block.fm_gain = k.fm_gain, block.cos_t = k.cos_t, block.sin_t = k.sin_t;
  block.phase_off = k.phase_off;
  auto out = gpu::dispatch_refraction_kernel(*pipelines, call.ctx, call.encoder, block, minor_offsets_32(lines),
                                             call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional(std::move(*out));
}

}  // namespace qv::effects
