#include "live/live_render_pump_output.hpp"

namespace qv {

std::optional<std::string> stage_live_frame_for_canvas_output(AppHandle&, std::uint64_t, std::uint64_t, const Bytes&,
                                                              std::uint32_t, std::uint32_t, bool) {
  // The output queue is not wired to the pump yet.
  return std::nullopt;
}

void discard_canvas_output_frames_of_run(AppHandle&, std::uint64_t) {
  // The output queue is not wired to the pump yet: it holds no frame of a run.
}

std::string live_render_pump_candidate_id(std::uint64_t run_id, std::uint64_t sequence) {
  return "live-render-pump:" + std::to_string(run_id) + ":" + std::to_string(sequence);
}

}  // namespace qv
