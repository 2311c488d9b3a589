// The reaction-diffusion simulation on the device: the grid seeded, stepped four steps a dispatch
// where the boundary allows (single steps otherwise and up to each four-step bound) in batches
// sized to the device's pace, and mapped to pixels there. Its checkpoints sit in the same store
// as the CPU walk's under keys of their own, since the two lanes agree only within rounding.
#pragma once

#include <functional>
#include <string_view>

#include "effects/organic/reaction_simulation.hpp"

namespace qv::effects {

struct ReactionGpuRun {
  ReactionRun run;  // the grid's state, read back for the checkpoint
  Bytes pixels;     // grid-size RGBA8
};

// Fails without a device, with a grid over its binding limit or on a failed read-back (the
// caller runs the CPU walk then), and, once `cancelled` answers yes between two batches, with
// "RENDER_CANCELLED:reaction_diffusion cancelled at step N" after keeping step N as a checkpoint.
Result<ReactionGpuRun> simulate_reaction_diffusion_gpu(const Bytes& source, const ReactionSettings& s,
                                                       ReactionCheckpoints* checkpoints,
                                                       const std::function<bool()>& cancelled);

bool is_render_cancelled_error(std::string_view error);

}  // namespace qv::effects
