/*
 * Turns the parameters of a block-motion effect into a kernel block and runs it on the GPU against
 * the newest earlier frame. The record keeps the values as read; units, limits and not-a-number
 * values are dealt with only when the block is built, so code that fills a block should go through
 * that step. The run checks the frame's size first, then settles the cases that give back a copy,
 * then dispatches. There is no CPU twin here, so a failed dispatch is the caller's error.
 */
#include "effects/temporal/temporal_data_mosh.hpp"

#include <algorithm>
#include <cmath>

#include "effects/temporal/temporal_effects.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalDataMoshParameters*) {
  using R = TemporalDataMoshParameters;
  static const json::RecordDesc d = json::record<R>(
      "TemporalDataMoshParameters",
      {json::field<&R::moshBlockSize>("moshBlockSize").defaulted(),
       json::field<&R::moshBlockSizeUnit>("moshBlockSizeUnit").defaulted(),
       json::field<&R::searchRadius>("searchRadius").defaulted(),
       json::field<&R::searchRadiusUnit>("searchRadiusUnit").defaulted(),
       json::field<&R::motionScale>("motionScale").defaulted(), json::field<&R::residualMix>("residualMix").defaulted(),
       json::field<&R::trail>("trail").defaulted(), json::field<&R::iframeRate>("iframeRate").defaulted(),
       json::lenient<&R::seed>("seed").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalDataMoshParameters, json::JsonError> temporal_data_mosh_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalDataMoshParameters>(parameters);
}

namespace {

// A length through its unit, rounded half away from zero; no number counts as 0.
float whole_length(float value, const std::string& unit, std::uint32_t width, std::uint32_t height) {
  // A percentage is taken of the shorter side: 4 percent at 1920x1080 is 43.2 pixels, which rounds
  // to 43.
  const float px = std::round(temporal_length_px(value, unit, width, height));
  return std::isnan(px) ? 0.0f : px;
}

}  // namespace

gpu::TemporalDataMoshParams temporal_data_mosh_gpu_params(const TemporalDataMoshParameters& p, std::uint32_t width,
                                                          std::uint32_t height) {
  // The floor of 2 keeps the clamp below valid: on a 1x1 frame its upper bound would otherwise be
  // under its lower bound of 2.
  const float longer = float(std::max({width, height, 2u}));
  gpu::TemporalDataMoshParams b;
  b.width = width;
  b.height = height;
  b.block_px =
      std::uint32_t(std::clamp(whole_length(p.moshBlockSize, p.moshBlockSizeUnit, width, height), 2.0f, longer));
  b.search_px = std::int32_t(std::min(whole_length(p.searchRadius, p.searchRadiusUnit, width, height), longer));
  // std::clamp passes a NaN through, since its comparisons are all false, so it is tested for
  // first.
  const auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  b.motion_scale = std::isnan(p.motionScale) ? 0.0f : std::clamp(p.motionScale, 0.0f, 4.0f);
  b.residual = unit(p.residualMix);
  b.trail = unit(p.trail);
  b.refresh = unit(p.iframeRate);
  b.seed = p.seed;
  // Rounded up so that a partial block at the right edge counts: 1920 pixels in blocks of 43 make
  // 44 whole blocks and a 45th of 28 pixels. The lower limit on block_px keeps the divisor above
  // zero.
  b.blocks_x = (width + b.block_px - 1) / b.block_px;
  return b;
}

bool any_visible_pixel(const Bytes& frame) {
  // Alpha is the last of each pixel's four bytes, hence the start at 3. An empty frame has no
  // visible pixel.
  for (std::size_t i = 3; i < frame.size(); i += 4)
    if (frame[i] != 0) return true;
  return false;
}

Result<CpuEffectOutput> run_temporal_data_mosh_effect(const CpuEffectCall& call,
                                                      const TemporalDataMoshParameters& parameters) {
  if (auto s = check_temporal_frame("Temporal Data Mosh", call); !s.ok()) return Err{s.error()};
  // Only the newest entry is offered, so one of another size leaves the list empty instead of
  // letting an older frame take its place.
  const auto usable =
      usable_history_frames(call.history.first(std::min<std::size_t>(call.history.size(), 1)), call.width, call.height);
  // The emptiness test must come first, as the later tests read the front entry. When both frames
  // are wholly transparent the kernel still runs.
  if (usable.empty() || call.width == 0 || call.height == 0 ||
      (!any_visible_pixel(*usable.front()->pixels) && any_visible_pixel(call.pixels)))
    return CpuEffectOutput{call.pixels, call.width, call.height};
  auto out = run_gpu_temporal_block("quorvane.gpu.temporal_data_mosh",
                                    temporal_data_mosh_gpu_params(parameters, call.width, call.height), call.pixels,
                                    frame_bytes(usable));
  if (!out.ok()) return Err{std::move(out).error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

}  // namespace qv::effects
