/*
 * Decides whether a render should stop by comparing its generation with two process-wide marks, so
 * cancelling means raising one number, not tracking the running renders. The calling thread's
 * generation sits in a thread-local that ScopedRenderThreadContext sets and restores.
 */
#include "render_context/cancellation.hpp"

namespace qv {

namespace {

thread_local RenderThreadContext t_render_context;

// A failed exchange reloads `current`, so the loop also ends once another thread has raised the
// mark far enough; the mark never falls.
void raise_to(std::atomic<std::uint64_t>& mark, std::uint64_t target) {
  std::uint64_t current = mark.load();
  while (current < target && !mark.compare_exchange_weak(current, target)) {
  }
}

}  // namespace

std::atomic<std::uint64_t>& render_generation_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

std::atomic<std::uint64_t>& render_cancel_watermark() {
  static std::atomic<std::uint64_t> watermark{0};
  return watermark;
}

std::atomic<std::uint64_t>& render_superseded_mark() {
  static std::atomic<std::uint64_t> mark{0};
  return mark;
}

std::uint64_t next_render_generation() { return render_generation_counter().fetch_add(1); }

void supersede_renders_before(std::uint64_t generation) {
  // For generation 0 the subtraction would wrap to the largest number and supersede every
  // interactive render.
  if (generation > 0) raise_to(render_superseded_mark(), generation - 1);
}

bool render_generation_cancelled(std::uint64_t generation, bool export_render) {
  if (generation == 0) return false;
  if (generation <= render_cancel_watermark().load(std::memory_order_acquire)) return true;
  return !export_render && generation <= render_superseded_mark().load(std::memory_order_acquire);
}

// With the counter at 8 the mark rises to 7, so generation 8 still runs.
void cancel_all_renders() { raise_to(render_cancel_watermark(), render_generation_counter().load() - 1); }

ScopedRenderThreadContext::ScopedRenderThreadContext(RenderThreadContext context) : previous_(t_render_context) {
  t_render_context = context;
}

ScopedRenderThreadContext::~ScopedRenderThreadContext() { t_render_context = previous_; }

std::uint64_t current_render_generation() { return t_render_context.generation; }

bool current_render_cancelled() {
  return render_generation_cancelled(t_render_context.generation, t_render_context.export_render);
}

}  // namespace qv
