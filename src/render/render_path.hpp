// Small helpers of the one-frame render path: the benchmark probe's path label, the
// bare-video frame placement, and the parameter checks that decide GPU residency.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/transform.hpp"
#include "render/probe_registry.hpp"
#include "utils/bytes.hpp"
#include "utils/guarded.hpp"

namespace qv {

// The benchmark probe of one render request, filled by the walks: the walker, every visited
// effect and the moves between CPU and GPU. The command adds the probe id and its token.
struct RenderPathProbe {
  Guarded<RenderPathDiagnostics> record{"RenderPathProbe poisoned"};
};

enum class RenderPathCount : std::uint8_t {
  CpuFallback,                // a GPU-eligible effect ran its CPU entry
  CpuToGpuLayerTransition,    // a CPU image went up for a GPU effect
  GpuToCpuIntermediate,       // a GPU image came down for a CPU effect
  RgbaReadback,               // a GPU image read back for compositing on the CPU
  TailReadback,               // the finished frame read back
  RecoverableWalkerFallback,  // the resident walk gave the frame to the CPU walk
};

// Whether one-frame renders may take the GPU-resident path; on at start.
std::atomic<bool>& gpu_residency_enabled();

// The walk that made a frame, as the render log names it.
enum class StackWalk : std::uint8_t { Cpu, Resident };
std::string_view stack_walk_text(StackWalk walk);

// The walk a render (or a mask's children) takes now: the resident walk while residency is on,
// except while the set-up step still builds the pipelines, when the CPU walk renders at once
// instead of waiting for compiles. A cheap read, from any thread.
StackWalk chosen_stack_walk();

// Records the chosen path ("bareVideo", "gpuResident", "cpu"); a poisoned probe is written too.
void set_render_path_walker(RenderPathProbe& probe, std::string_view label);
// Both do nothing without a probe. Paths are "gpuResident" and "cpu", residencies "gpu" and "cpu".
void note_render_path_effect(RenderPathProbe* probe, RenderPathEffectEntry entry);
void count_render_path(RenderPathProbe* probe, RenderPathCount what);

// The bare-video path's picture: the frame placed on a transparent canvas of the render size.
// An identity placement of a frame without hidden colour is a plain copy.
Bytes place_frame_on_canvas(std::uint32_t render_width, std::uint32_t render_height, const Bytes& frame,
                            std::uint32_t frame_width, std::uint32_t frame_height, const json::Transform& transform);

// The error text of a stale prepared live render pump run that could not be finalized.
std::string stale_pump_run_error(std::uint64_t run_id);

}  // namespace qv
