/*
 * Sets up the phosphor persistence mode of the history kernel from a JSON record and runs it
 * through the shared history runner. That runner drops earlier frames of another size, then tells
 * the builder how many remain. The builder bounds each setting and lowers the history count to
 * what is there, so early renders work with a shorter history.
 */
#include "effects/temporal/temporal_phosphor_persistence.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalPhosphorPersistenceParameters*) {
  using R = TemporalPhosphorPersistenceParameters;
  // Each field is marked as defaulted, so a key left out of the JSON leaves the struct's own
  // initial value in place, such as 8 frames.
  static const json::RecordDesc d =
      json::record<R>("TemporalPhosphorPersistenceParameters",
                      {json::lenient<&R::frames>("frames").defaulted(),
                       json::field<&R::threshold>("threshold").defaulted(), json::field<&R::decay>("decay").defaulted(),
                       json::field<&R::intensity>("intensity").defaulted(), json::field<&R::blend>("blend").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalPhosphorPersistenceParameters, json::JsonError> temporal_phosphor_persistence_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalPhosphorPersistenceParameters>(parameters);
}

gpu::TemporalHistoryParams build_phosphor_persistence_gpu_params(const TemporalPhosphorPersistenceParameters& p,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t available) {
  // A request for 0 frames counts as 1, and one for 40 with 5 available comes out as 5.
  gpu::TemporalHistoryParams b{gpu::TemporalHistoryParams::MODE_PHOSPHOR_PERSISTENCE, width, height,
                               history_frame_count(p.frames, available)};
  // The first slot ignores `available`: for that request of 40 it holds kMaxHistoryFrames, not 5.
  // Intensity is only kept from going negative, so values above 1 pass through, unlike threshold,
  // which stops at 1.
  b.params_a = {float(std::clamp(p.frames, 1u, gpu::kMaxHistoryFrames)), std::clamp(p.threshold, 0.0f, 1.0f),
                std::clamp(p.decay, 0.0f, 1.25f), std::max(p.intensity, 0.0f)};
  // Blend opens the second group because the first four slots are taken; the kernel must read it
  // from there.
  b.params_b = {std::clamp(p.blend, 0.0f, 1.0f), 0, 0, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_phosphor_persistence_effect(
    const CpuEffectCall& call, const TemporalPhosphorPersistenceParameters& parameters) {
  // A size mismatch comes back as an error under this label, while a lack of usable earlier frames
  // is a success that returns the current frame.
  return run_temporal_history_effect("Temporal Phosphor Persistence", call,
                                     [&](std::uint32_t w, std::uint32_t h, std::uint32_t available) {
                                       return build_phosphor_persistence_gpu_params(parameters, w, h, available);
                                     });
}

}  // namespace qv::effects
