/*
 * Draws highlight trails by reusing the motion trails set-up and running the result on the GPU's
 * directional gather, with the previous frame as a second input. The temporal record is first
 * widened to a full motion trails record, resolved to a direction and a pixel length, then copied
 * into the gather block. Unlike effects that go through the shared temporal runners, this entry
 * checks its own input, still runs without a previous frame, and has no CPU path to fall back on.
 */
#include "effects/temporal/temporal_motion_trails.hpp"

#include <algorithm>
#include <cmath>

#include "effects/temporal/temporal_effects.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalMotionTrailsParameters*) {
  using R = TemporalMotionTrailsParameters;
  static const json::RecordDesc d = json::record<R>(
      "TemporalMotionTrailsParameters",
      {json::field<&R::angle>("angle").defaulted(), json::field<&R::length>("length").defaulted(),
       json::field<&R::lengthUnit>("lengthUnit").defaulted(), json::field<&R::decay>("decay").defaulted(),
       json::field<&R::highlightThreshold>("highlightThreshold").defaulted(), json::field<&R::knee>("knee").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalMotionTrailsParameters, json::JsonError> temporal_motion_trails_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalMotionTrailsParameters>(parameters);
}

namespace {

// Used both as the sample count and as the divisor of the per-tap exponent, so the two must change
// together.
constexpr std::uint32_t kTemporalTaps = 24;

// Supplies the two settings the temporal record lacks, a "screen" blend and the fixed tap count,
// so that the shared resolver can be used unchanged.
MotionTrailsParameters as_motion_trails(const TemporalMotionTrailsParameters& p) {
  MotionTrailsParameters m;
  m.lengthUnit = p.lengthUnit;
  m.length = p.length;
  m.angle = p.angle;
  m.decay = p.decay;
  m.highlightThreshold = p.highlightThreshold;
  m.knee = p.knee;
  m.intensity = p.intensity;
  m.usesTemporalFrames = p.usesTemporalFrames;
  m.blend = "screen";
  m.samples = kTemporalTaps;
  return m;
}

}  // namespace

// Samples and blend are dropped, and the temporal flag is forced on whatever the source says. The
// initializers must keep the order in which the struct declares its members.
TemporalMotionTrailsParameters motion_trails_to_temporal(const MotionTrailsParameters& p) {
  return {.angle = p.angle,
          .length = p.length,
          .lengthUnit = p.lengthUnit,
          .decay = p.decay,
          .highlightThreshold = p.highlightThreshold,
          .knee = p.knee,
          .intensity = p.intensity,
          .usesTemporalFrames = true};
}

gpu::DirGatherParams temporal_motion_trails_gather_params(const TemporalMotionTrailsParameters& p, std::uint32_t width,
                                                          std::uint32_t height) {
  // std::clamp returns a NaN unchanged, so it is caught first and treated as no persistence.
  const float decay = std::isnan(p.decay) ? 0.0f : std::clamp(p.decay, 0.0f, 1.0f);
  gpu::DirGatherParams b{.width = width, .height = height, .mode = 5, .samples = 0, .p8 = decay};
  const auto r = resolve_motion_trails_params(as_motion_trails(p), width, height);
  // No resolved trails is not an error: samples stays 0 and the block still carries the decay for
  // the previous frame. With a decay of 0.85, p5 is 0.85^8, about 0.27.
  if (!r) {
    b.p5 = std::pow(decay, 8.0f);
    return b;
  }
  b.samples = r->samples;
  b.dir_x = r->dir_x, b.dir_y = r->dir_y, b.length_px = r->length_px;
  b.p0 = r->highlight_threshold, b.p1 = r->knee, b.p2 = r->decay, b.p3 = r->intensity;
  // Spreads the same total over the taps: 0.85^(8/24) is about 0.947, and 24 such factors multiply
  // back to 0.85^8.
  b.p5 = std::pow(decay, 8.0f / float(kTemporalTaps));
  return b;
}

Result<CpuEffectOutput> run_temporal_motion_trails_effect(const CpuEffectCall& call,
                                                          const TemporalMotionTrailsParameters& parameters) {
  // Widened to 64 bits before multiplying, since a 65536x16384 frame needs 2^32 bytes, which would
  // wrap to 0 in 32 bits.
  if (call.pixels.size() != std::uint64_t(call.width) * call.height * 4)
    return Err{std::string("Temporal Motion Trails: image size mismatch")};
  // A frame with a zero side passes the size check with no bytes and is returned here, before any
  // GPU work.
  if (call.pixels.empty()) return CpuEffectOutput{{}, call.width, call.height};
  // Only the first history entry is considered. If its size differs, an older frame that fits is
  // not used in its place.
  const auto usable =
      usable_history_frames(call.history.first(std::min<std::size_t>(call.history.size(), 1)), call.width, call.height);
  std::optional<std::span<const std::uint8_t>> previous;
  // The span borrows the history frame's bytes without copying, so the history must stay alive
  // until the gather returns.
  if (!usable.empty()) previous = std::span<const std::uint8_t>(*usable.front()->pixels);
  auto out = gpu::run_dir_gather_on_pixels(temporal_motion_trails_gather_params(parameters, call.width, call.height),
                                           call.pixels, previous, true);
  if (!out.ok()) return Err{std::move(out).error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

}  // namespace qv::effects
