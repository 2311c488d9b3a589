/*
 * Resolves an ink bleed record into pixel units and held ranges, packs it for the directional
 * gather kernel and runs that kernel on RGBA bytes. The work goes in three steps:
 * resolve_ink_bleed_params decides whether there is anything to draw and cleans the numbers,
 * ink_bleed_gather_params copies them into the kernel's numbered slots, and run_ink_bleed_effect
 * joins the two with the size checks. A bleed too small to matter returns the input unchanged
 * without touching the GPU.
 */
#include "effects/texture_print/ink_bleed.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/length_units.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// Built once, on the first call; the pointer serves only to pick the overload. iterations goes
// through lenient, which is how a fractional or out-of-range number can still fill an unsigned
// field.
const json::RecordDesc& record_desc(const InkBleedParameters*) {
  using R = InkBleedParameters;
  static const json::RecordDesc d = json::record<R>(
      "InkBleedParameters",
      {json::field<&R::angle>("angle").defaulted(), json::field<&R::amount>("amount").defaulted(),
       json::field<&R::amountUnit>("amountUnit").defaulted(), json::field<&R::strength>("strength").defaulted(),
       json::field<&R::inkThreshold>("inkThreshold").defaulted(), json::field<&R::contrast>("contrast").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::bleedWobble>("bleedWobble").defaulted(),
       json::field<&R::edgeOnly>("edgeOnly").defaulted(),
       json::field<&R::paperAbsorbency>("paperAbsorbency").defaulted(),
       json::lenient<&R::iterations>("iterations").defaulted(), json::field<&R::useInkColor>("useInkColor").defaulted(),
       json::field<&R::inkColor>("inkColor").defaulted()});
  return d;
}

Result<InkBleedParameters, json::JsonError> ink_bleed_parameters_from_value(const json::Value& parameters) {
  return json::from_value<InkBleedParameters>(parameters);
}

namespace {

// Held to lo..hi; no number counts as lo.
float held(float v, float lo, float hi) { return v >= lo ? std::min(v, hi) : lo; }

}  // namespace

// The reach and strength come first because they alone can end the call early; the remaining
// values are worked out only for a bleed that will run.
std::optional<ResolvedInkBleed> resolve_ink_bleed_params(const InkBleedParameters& p, std::uint32_t width,
                                                         std::uint32_t height) {
  ResolvedInkBleed r;
  r.reach_px = p.amount > 0.0f ? p.amount : 0.0f;
  // A percentage is of the shorter side: 1.5% at 1920x1080 is 16.2 pixels. With another unit the
  // amount is used as pixels directly.
  if (is_percent_unit(p.amountUnit)) r.reach_px = r.reach_px * float(std::min(width, height)) / 100.0f;
  r.strength = held(p.strength, 0.0f, 1.0f);
  // The reach test is a negated >= so that a reach that is not a number also counts as none; an
  // infinite percentage of a zero side gives one. Strength is already held here, so a NaN strength
  // has become 0 and ends the call too.
  if (!(r.reach_px >= 0.001f) || r.strength < 0.0001f) return std::nullopt;
  log::trace("quorvane::effects::ink_bleed", "resolved ink bleed parameters",
             {{"amount_px", double(r.reach_px)}, {"iterations", p.iterations}, {"use_ink_color", p.useInkColor}});
  // The sine and cosine of an infinite angle are not numbers, so a non-finite angle points along
  // +x instead. The default 270 gives about (0, -1), upward with y down.
  const float angle = std::isfinite(p.angle) ? p.angle * 0.017453292f : 0.0f;
  r.cos = std::cos(angle), r.sin = std::sin(angle);
  // Zero iterations still give one tap.
  r.taps = std::clamp(p.iterations, 1u, 256u);
  r.softness = held(p.softness, 0.05f, 1.0f);
  r.contrast = held(p.contrast, 0.1f, 8.0f);
  r.ink_threshold = held(p.inkThreshold, 0.0f, 1.0f);
  r.edge_only = held(p.edgeOnly, 0.0f, 1.0f);
  r.absorbency = held(p.paperAbsorbency, 0.0f, 1.0f);
  r.wobble = held(p.bleedWobble, 0.0f, 1.0f);
  // The colour stays on the 0..255 scale, and its fourth byte, alpha, is not carried over.
  r.ink_r = p.inkColor[0], r.ink_g = p.inkColor[1], r.ink_b = p.inkColor[2];
  r.use_ink_color = p.useInkColor;
  return r;
}

// The slots p0 to p7 have no names of their own, so this mapping must agree with what the kernel
// reads in mode 1. The order is not that of ResolvedInkBleed, and the colour flag travels as 1 or
// 0 in a float.
gpu::DirGatherParams ink_bleed_gather_params(const ResolvedInkBleed& r, std::uint32_t width, std::uint32_t height) {
  return gpu::DirGatherParams{.width = width,
                              .height = height,
                              .mode = 1,
                              .samples = r.taps,
                              .dir_x = r.cos,
                              .dir_y = r.sin,
                              .length_px = r.reach_px,
                              .p0 = r.ink_threshold,
                              .p1 = r.contrast,
                              .p2 = r.strength,
                              .p3 = r.softness,
                              .p4 = r.use_ink_color ? 1.0f : 0.0f,
                              .p5 = r.wobble,
                              .p6 = r.edge_only,
                              .p7 = r.absorbency,
                              .ink_r = r.ink_r,
                              .ink_g = r.ink_g,
                              .ink_b = r.ink_b};
}

Result<Bytes> run_ink_bleed_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const InkBleedParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  // Compared before the empty-image return, so a zero-sized image must also come with zero bytes
  // or it fails.
  if (pixels.size() != expected)
    return Err{"Ink Bleed: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  if (width == 0 || height == 0) return pixels;
  const auto resolved = resolve_ink_bleed_params(parameters, width, height);
  if (!resolved) return pixels;
  const gpu::DirGatherParams block = ink_bleed_gather_params(*resolved, width, height);
  auto out = gpu::run_dir_gather_on_pixels(block, pixels);
  if (!out.ok()) return Err{"Ink Bleed requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
