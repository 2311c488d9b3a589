/*
 * Two process-wide atomics decide cancellation: requests draw rising numbers from a counter, and
 * cancelling lifts a watermark to the last one drawn.
 */
#include "render/cancellation.hpp"

namespace qv {

std::atomic<std::uint64_t>& render_generation_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

std::atomic<std::uint64_t>& render_cancel_watermark() {
  static std::atomic<std::uint64_t> watermark{0};
  return watermark;
}

std::uint64_t next_render_generation() { return render_generation_counter().fetch_add(1); }

bool render_generation_cancelled(std::uint64_t generation) {
  return generation != 0 && generation <= render_cancel_watermark().load(std::memory_order_acquire);
}

void cancel_all_renders() {
  // With 1, 2 and 3 handed out the counter reads 4, so the target is 3.
  std::uint64_t target = render_generation_counter().load(std::memory_order_seq_cst) - 1;
  auto& watermark = render_cancel_watermark();
  std::uint64_t current = watermark.load();
  // A failed exchange reloads current, so a higher watermark set by another thread ends the loop.
  while (current < target && !watermark.compare_exchange_weak(current, target)) {
  }
}

}  // namespace qv
