// What the temporal effects share: the checks of the frame and of the earlier frames a site was
// given, the two GPU runners (the two-frame kernel and the history kernel, each a round trip on
// the shared device) and their CPU twins, which compute the same per-pixel rules when the GPU
// path cannot run.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/temporal/temporal_blocks.hpp"
#include "gpu/temporal/temporal_kernels.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// A length through its unit: "%" or "percent" of the shorter side (a side of 0 taken as 1 when
// `sides_at_least_one`), else pixels. The sign is kept: the magnitude is scaled.
float temporal_length_px(float value, std::string_view unit, std::uint32_t width, std::uint32_t height,
                         bool sides_at_least_one = false);
inline constexpr float kDegreesToRadians = 0.017453292f;
// The value less its truncation, plus 1 when negative.
float fraction_of_turn(float value);
// A requested frame count as a history count: 0 as 1, above 16 as 16, then at most `available`.
std::uint32_t history_frame_count(std::uint32_t requested, std::uint32_t available);

// Of the first 16 frames, those of the current size, newest first.
std::vector<const TemporalFrame*> usable_history_frames(std::span<const TemporalFrame> history, std::uint32_t width,
                                                        std::uint32_t height);

// "<label>: image size mismatch (expected <n> bytes for <w>x<h> RGBA, got <m>)", or nothing.
Status<> check_temporal_frame(std::string_view label, const CpuEffectCall& call);

// The two-frame effects: a copy of the current frame without a previous frame of its size, else
// the kernel on the GPU, else its CPU twin. `build` fills the block at the frame's size.
template <class Build>
Result<CpuEffectOutput> run_temporal_pair_effect(std::string_view label, const CpuEffectCall& call, Build build);
// The history effects: a copy without an earlier frame of the size; `build` gets the frames
// available and fills the block (with its history count).
template <class Build>
Result<CpuEffectOutput> run_temporal_history_effect(std::string_view label, const CpuEffectCall& call, Build build);

// The kernels on the shared device, or an error when it or its pipelines are unavailable.
Result<Bytes> run_gpu_temporal_pair_effect(const gpu::TemporalParams& params, const Bytes& current,
                                           const Bytes& previous);
Result<Bytes> run_gpu_temporal_history_effect(const gpu::TemporalHistoryParams& params, const Bytes& current,
                                              std::span<const TemporalFrame* const> history);
// Any block's kernel as one round trip on the shared device, its encoder labelled `<prefix>.enc`.
Result<Bytes> run_gpu_temporal_block(std::string_view prefix, const TemporalBlock& block, const Bytes& current,
                                     std::span<const Bytes* const> earlier);
// The frames' bytes, in order.
std::vector<const Bytes*> frame_bytes(std::span<const TemporalFrame* const> frames);
// The CPU twins, on the data-parallel pool.
Bytes temporal_pair_cpu(const gpu::TemporalParams& params, const Bytes& current, const Bytes& previous);
Bytes temporal_history_cpu(const gpu::TemporalHistoryParams& params, const Bytes& current,
                           std::span<const TemporalFrame* const> history);

// Runs the GPU kernel, or on no result the CPU twin.
Bytes run_temporal_pair(const gpu::TemporalParams& params, const Bytes& current, const Bytes& previous);
Bytes run_temporal_history(const gpu::TemporalHistoryParams& params, const Bytes& current,
                           std::span<const TemporalFrame* const> history);

template <class Build>
Result<CpuEffectOutput> run_temporal_pair_effect(std::string_view label, const CpuEffectCall& call, Build build) {
  if (auto s = check_temporal_frame(label, call); !s.ok()) return Err{s.error()};
  const auto usable =
      usable_history_frames(call.history.first(std::min<std::size_t>(call.history.size(), 1)), call.width, call.height);
  if (usable.empty() || call.width == 0 || call.height == 0)
    return CpuEffectOutput{call.pixels, call.width, call.height};
  const gpu::TemporalParams params = build(call.width, call.height);
  return CpuEffectOutput{run_temporal_pair(params, call.pixels, *usable.front()->pixels), call.width, call.height};
}

template <class Build>
Result<CpuEffectOutput> run_temporal_history_effect(std::string_view label, const CpuEffectCall& call, Build build) {
  if (auto s = check_temporal_frame(label, call); !s.ok()) return Err{s.error()};
  const auto usable = usable_history_frames(call.history, call.width, call.height);
  if (usable.empty() || call.width == 0 || call.height == 0)
    return CpuEffectOutput{call.pixels, call.width, call.height};
  const gpu::TemporalHistoryParams params = build(call.width, call.height, std::uint32_t(usable.size()));
  return CpuEffectOutput{run_temporal_history(params, call.pixels, usable), call.width, call.height};
}

}  // namespace qv::effects
