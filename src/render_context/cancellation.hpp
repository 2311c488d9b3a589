// Render generations and cancellation. Each render request takes the next number of the render
// sequence. `cancel_render` raises the cancel-all mark to the last number handed out; every new
// interactive request raises the superseded mark to its own number minus 1, so a newer preview
// ends the older ones. Export renders are cancelled only by the cancel-all mark.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

// The render sequence: starts at 1; each render request takes the current value and advances it.
std::atomic<std::uint64_t>& render_generation_counter();
// The cancel-all mark: starts at 0 and only ever rises.
std::atomic<std::uint64_t>& render_cancel_watermark();
// The superseded mark: starts at 0 and only ever rises.
std::atomic<std::uint64_t>& render_superseded_mark();

// Takes the generation of a new render request.
std::uint64_t next_render_generation();
// A new interactive render supersedes every render requested before it.
void supersede_renders_before(std::uint64_t generation);
// Generation 0 marks work that cannot be cancelled.
bool render_generation_cancelled(std::uint64_t generation, bool export_render = false);
// Cancels every render requested so far and none requested later.
void cancel_all_renders();

// The render the calling thread runs, set by the render commands for the length of a render
// and read by the stack walks between effects.
struct RenderThreadContext {
  std::uint64_t generation = 0;
  bool export_render = false;
};

class ScopedRenderThreadContext {
 public:
  explicit ScopedRenderThreadContext(RenderThreadContext context);
  ~ScopedRenderThreadContext();
  ScopedRenderThreadContext(const ScopedRenderThreadContext&) = delete;
  ScopedRenderThreadContext& operator=(const ScopedRenderThreadContext&) = delete;

 private:
  RenderThreadContext previous_;
};

// The generation of the calling thread's render, 0 for a thread without one.
std::uint64_t current_render_generation();

// Whether the calling thread's render is cancelled (never for a thread without one).
bool current_render_cancelled();

}  // namespace qv
