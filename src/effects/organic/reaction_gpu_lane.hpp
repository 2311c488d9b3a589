// The reaction-diffusion simulation on the device: the grid seeded, stepped four steps a dispatch
// where the boundary allows (single steps otherwise and up to each four-step bound) in batches
// sized to the device's pace, and mapped to pixels there. Its checkpoints sit in the same store
// as the CPU walk's under keys of their own, since the two lanes agree only within rounding.
#pragma once

#include <functional>
#include <string_view>

#include "effects/organic/reaction_simulation.hpp"
#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::effects {

struct ReactionGpuRun {
  ReactionRun run;  // the grid's state, read back for the checkpoint
  Bytes pixels;     // grid-size RGBA8
};

// Where the lane records: `encoder` takes the passes, `boundary` submits what it holds, waits
// for the device and points `encoder` at the one to go on with.
struct ReactionLane {
  gpu::CommandEncoder* encoder = nullptr;
  std::function<Status<>()> boundary;
};

struct ReactionGpuGrid {
  ReactionRun run;        // the grid's state, read back for the checkpoint
  gpu::BufferHandle out;  // grid-size RGBA8, written by the last pass recorded
};

// Seeds (or resumes from a checkpoint), steps in batches ending at the lane's boundaries and
// records the output pass into the lane's encoder. `input` holds `source` (grid-size RGBA8) on
// the device. Fails as the entry below does.
Result<ReactionGpuGrid> record_reaction_diffusion_lane(const gpu::GpuContext& ctx,
                                                       const gpu::GpuPipelineRegistry& registry, const Bytes& source,
                                                       const gpu::BufferHandle& input, const ReactionSettings& s,
                                                       ReactionCheckpoints* checkpoints,
                                                       const std::function<bool()>& cancelled, ReactionLane& lane);

// Fails without a device, with a grid over its binding limit or on a failed read-back (the
// caller runs the CPU walk then), and, once `cancelled` answers yes between two batches, with
// "RENDER_CANCELLED:reaction_diffusion cancelled at step N" after keeping step N as a checkpoint.
Result<ReactionGpuRun> simulate_reaction_diffusion_gpu(const Bytes& source, const ReactionSettings& s,
                                                       ReactionCheckpoints* checkpoints,
                                                       const std::function<bool()>& cancelled);

bool is_render_cancelled_error(std::string_view error);

}  // namespace qv::effects
