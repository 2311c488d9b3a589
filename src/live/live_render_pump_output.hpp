// Where a Live frame meets the Canvas Output window's frame queue. That queue is not wired to
// the pump yet: a frame is offered nothing and a finished run has no queued frames to discard.
// Staging is optional while no output window shows the run, so neither step fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/bytes.hpp"

namespace qv {

class AppHandle;

// The candidate id under which the frame was staged, or none (always none for now).
std::optional<std::string> stage_live_frame_for_canvas_output(AppHandle& app, std::uint64_t run_id,
                                                              std::uint64_t sequence, const Bytes& pixels,
                                                              std::uint32_t width, std::uint32_t height,
                                                              bool display_p3);
// Takes the run's frames out of the Canvas Output queue (nothing is queued for now).
void discard_canvas_output_frames_of_run(AppHandle& app, std::uint64_t run_id);

// "live-render-pump:{run}:{sequence}"
std::string live_render_pump_candidate_id(std::uint64_t run_id, std::uint64_t sequence);

}  // namespace qv
