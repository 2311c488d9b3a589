/*
 * Chooses between the CPU and the resident walk, records in a benchmark probe what the walks did,
 * and places bare video frames on a canvas. The probe writers hold the record's lock for one mark
 * at a time.
 */
#include "render/render_path.hpp"

#include <limits>

#include "effects/image_composite.hpp"
#include "gpu/shared_context.hpp"

namespace qv {

std::atomic<bool>& gpu_residency_enabled() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

std::string_view stack_walk_text(StackWalk walk) { return walk == StackWalk::Cpu ? "cpu" : "resident"; }

StackWalk chosen_stack_walk() {
  // The answer holds only for the moment of the call: a later call can differ once the pipelines
  // are built or the switch is turned.
  if (!gpu_residency_enabled().load() || gpu::shared_pipelines_building()) return StackWalk::Cpu;
  return StackWalk::Resident;
}

void set_render_path_walker(RenderPathProbe& probe, std::string_view label) {
  auto lock = probe.record.lock_ignoring_poison();
  lock->walker = std::string(label);
}

void note_render_path_effect(RenderPathProbe* probe, RenderPathEffectEntry entry) {
  if (!probe) return;
  auto lock = probe->record.lock_ignoring_poison();
  lock->effects.push_back(std::move(entry));
}

void count_render_path(RenderPathProbe* probe, RenderPathCount what) {
  if (!probe) return;
  auto lock = probe->record.lock_ignoring_poison();
  // A new RenderPathCount needs its own case below, because the pointer is dereferenced after the
  // switch.
  std::uint32_t* counter = nullptr;
  switch (what) {
    case RenderPathCount::CpuFallback:
      counter = &lock->cpu_fallbacks;
      break;
    case RenderPathCount::CpuToGpuLayerTransition:
      counter = &lock->cpu_to_gpu_layer_transitions;
      break;
    case RenderPathCount::GpuToCpuIntermediate:
      counter = &lock->gpu_to_cpu_intermediate_transitions;
      break;
    case RenderPathCount::RgbaReadback:
      counter = &lock->rgba_readbacks;
      break;
    case RenderPathCount::TailReadback:
      counter = &lock->tail_readbacks;
      break;
    case RenderPathCount::RecoverableWalkerFallback:
      counter = &lock->recoverable_walker_fallbacks;
      break;
  }
  // The counter stops at its maximum instead of wrapping to 0.
  if (*counter != std::numeric_limits<std::uint32_t>::max()) ++*counter;
}

Bytes place_frame_on_canvas(std::uint32_t rw, std::uint32_t rh, const Bytes& frame, std::uint32_t fw, std::uint32_t fh,
                            const json::Transform& t) {
  // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32.
  Bytes canvas(std::size_t(std::uint64_t(rw) * rh * 4), 0);
  // A frame whose bytes do not match its size, such as 2 by 2 without exactly 16 bytes, leaves the
  // canvas transparent and is not read.
  if (frame.size() != std::uint64_t(fw) * fh * 4) return canvas;
  return composite_image_asset(std::move(canvas), rw, rh, frame, fw, fh, fw, fh, t);
}

std::string stale_pump_run_error(std::uint64_t run_id) {
  return "could not finalize stale prepared Live render pump run " + std::to_string(run_id);
}

}  // namespace qv
