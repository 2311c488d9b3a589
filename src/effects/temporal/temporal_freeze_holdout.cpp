/*
 * Prepares the freeze/holdout mode of the two-frame kernel from a JSON record and runs it through
 * the shared pair runner. The frame size enters the block only as its dimensions, as none of the
 * settings is a length. Without a previous frame of the same size the builder isn't called and the
 * current frame comes back unchanged.
 */
#include "effects/temporal/temporal_freeze_holdout.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalFreezeHoldoutParameters*) {
  using R = TemporalFreezeHoldoutParameters;
  // Fields are bound by member pointer, so renaming a member leaves its JSON key as it is; the
  // quoted keys are what stored records depend on.
  static const json::RecordDesc d =
      json::record<R>("TemporalFreezeHoldoutParameters",
                      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::hold>("hold").defaulted(),
                       json::field<&R::refresh>("refresh").defaulted(), json::field<&R::decay>("decay").defaulted(),
                       json::field<&R::invert>("invert").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalFreezeHoldoutParameters, json::JsonError> temporal_freeze_holdout_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalFreezeHoldoutParameters>(parameters);
}

gpu::TemporalParams temporal_freeze_holdout_gpu_params(const TemporalFreezeHoldoutParameters& p, std::uint32_t width,
                                                       std::uint32_t height) {
  gpu::TemporalParams b{gpu::TemporalParams::MODE_FREEZE_HOLDOUT, width, height};
  // Threshold, hold and refresh are held to 0..1, but decay may reach 1.25. The slot order is the
  // layout the kernel reads, so a value moved here must move there and in the CPU twin too.
  b.params_a = {std::clamp(p.threshold, 0.0f, 1.0f), std::clamp(p.hold, 0.0f, 1.0f), std::clamp(p.refresh, 0.0f, 1.0f),
                std::clamp(p.decay, 0.0f, 1.25f)};
  // The block carries floats, so the flag goes in as 1 or 0; the other three slots are filled with
  // 0.
  b.params_b = {p.invert ? 1.0f : 0.0f, 0, 0, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_freeze_holdout_effect(const CpuEffectCall& call,
                                                           const TemporalFreezeHoldoutParameters& parameters) {
  // The label becomes the prefix of the size mismatch error, so changing it changes the message
  // callers see.
  return run_temporal_pair_effect("Temporal Freeze/Holdout", call, [&](std::uint32_t w, std::uint32_t h) {
    return temporal_freeze_holdout_gpu_params(parameters, w, h);
  });
}

}  // namespace qv::effects
