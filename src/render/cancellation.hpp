// Render generations and cancellation: each render request takes the next generation; a
// render whose generation is at or below the watermark counts as cancelled.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

// Starts at 1; each render request takes the current value and advances it.
std::atomic<std::uint64_t>& render_generation_counter();
// Starts at 0 and only ever rises.
std::atomic<std::uint64_t>& render_cancel_watermark();

// Takes the generation of a new render request.
std::uint64_t next_render_generation();
// Generation 0 marks work that cannot be cancelled.
bool render_generation_cancelled(std::uint64_t generation);
// Cancels every render requested so far and none requested later.
void cancel_all_renders();

}  // namespace qv
