/*
 * Turns a JSON record into a block for the two-frame kernel and runs that kernel on the current
 * frame and the one before it. Parsing keeps the numbers as given; the builder is where they are
 * clamped and turned into pixels, radians and mode numbers. The entry passes the builder to the
 * shared pair runner, which calls it only once the frame has passed its size check and a previous
 * frame of the same size exists.
 */
#include "effects/temporal/temporal_feedback_warp.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is unnamed and so never read; its type alone selects this overload.
const json::RecordDesc& record_desc(const TemporalFeedbackWarpParameters*) {
  using R = TemporalFeedbackWarpParameters;
  // Built on the first call and shared by later ones, so the returned reference stays valid. A new
  // field must be listed here as well as in the struct to be read from JSON.
  static const json::RecordDesc d = json::record<R>(
      "TemporalFeedbackWarpParameters",
      {json::field<&R::warpMode>("warpMode").defaulted(), json::field<&R::feedback>("feedback").defaulted(),
       json::field<&R::zoom>("zoom").defaulted(), json::field<&R::rotation>("rotation").defaulted(),
       json::field<&R::offsetX>("offsetX").defaulted(), json::field<&R::offsetXUnit>("offsetXUnit").defaulted(),
       json::field<&R::offsetY>("offsetY").defaulted(), json::field<&R::offsetYUnit>("offsetYUnit").defaulted(),
       json::field<&R::linearDistance>("linearDistance").defaulted(),
       json::field<&R::linearDistanceUnit>("linearDistanceUnit").defaulted(),
       json::field<&R::angle>("angle").alt("linearAngle").defaulted(), json::field<&R::decay>("decay").defaulted(),
       json::field<&R::mix>("mix").defaulted(), json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalFeedbackWarpParameters, json::JsonError> temporal_feedback_warp_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalFeedbackWarpParameters>(parameters);
}

gpu::TemporalParams build_feedback_warp_gpu_params(const TemporalFeedbackWarpParameters& p, std::uint32_t width,
                                                   std::uint32_t height) {
  // The block depends on the frame size because percent lengths do, so one built for another size
  // can't be reused.
  gpu::TemporalParams b{gpu::TemporalParams::MODE_FEEDBACK_WARP, width, height};
  // A zoom of 0 or below becomes 0.05, so the kernel never gets a zero or mirrored scale from
  // here. Decay may go up to 1.25, past the 1 that limits feedback.
  b.params_a = {std::clamp(p.feedback, 0.0f, 1.0f), std::clamp(p.zoom, 0.05f, 4.0f), p.rotation * kDegreesToRadians,
                std::clamp(p.decay, 0.0f, 1.25f)};
  // The mix slot always carries 1: the record's `mix` does not enter the block.
  b.params_b = {temporal_length_px(p.offsetX, p.offsetXUnit, width, height, true),
                temporal_length_px(p.offsetY, p.offsetYUnit, width, height, true), 1.0f, 0};
  // Any mode other than exactly "linear" gives 0, the default "radial" included. A distance of 4 %
  // on a 1920x1080 frame is 4 % of 1080, or 43.2 pixels. A negative distance becomes 0, whereas
  // the offsets above keep their sign.
  b.params_c = {p.warpMode == "linear" ? 1.0f : 0.0f,
                std::max(temporal_length_px(p.linearDistance, p.linearDistanceUnit, width, height), 0.0f),
                p.angle * kDegreesToRadians, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_feedback_warp_effect(const CpuEffectCall& call,
                                                          const TemporalFeedbackWarpParameters& parameters) {
  return run_temporal_pair_effect("Temporal Feedback Warp", call, [&](std::uint32_t w, std::uint32_t h) {
    return build_feedback_warp_gpu_params(parameters, w, h);
  });
}

}  // namespace qv::effects
