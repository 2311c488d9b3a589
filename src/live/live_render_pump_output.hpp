// Where a Live frame meets the Canvas Output window's frame queue. Staging is optional: while no
// output window accepts frames, or when the queue has no room, the frame goes on to native
// presentation without a candidate, and a failure to stage or resolve is logged, never fatal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/bytes.hpp"

namespace qv {

class AppHandle;

// The candidate id under which the frame was staged, or none.
std::optional<std::string> stage_live_frame_for_canvas_output(AppHandle& app, std::uint64_t run_id,
                                                              std::uint64_t sequence, const Bytes& pixels,
                                                              std::uint32_t width, std::uint32_t height,
                                                              bool display_p3);
// Resolves a staged frame at publication and tells the output window; whether it was resolved,
// or none when the frame was not staged.
std::optional<bool> publish_live_frame_to_canvas_output(AppHandle& app, std::uint64_t run_id, std::uint64_t sequence,
                                                        const std::optional<std::string>& candidate);
// Takes the run's frames out of the Canvas Output queue.
void discard_canvas_output_frames_of_run(AppHandle& app, std::uint64_t run_id);

// "live-render-pump:{run}:{sequence}"
std::string live_render_pump_candidate_id(std::uint64_t run_id, std::uint64_t sequence);

}  // namespace qv
