/*
 * Hands a rendered Live frame to the realtime output state's queue and later resolves or drops it
 * there. Staging yields a candidate id built from run and sequence; publication takes that id as
 * the sign that staging happened and resolves the frame by the same two numbers. The output state
 * is looked up afresh at every step, so it may be absent at one and present at the next. Failures
 * end as log lines and empty or false results.
 */
#include "live/live_render_pump_output.hpp"

#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "output/frame_queue.hpp"
#include "state/registry.hpp"

namespace qv {
namespace {

constexpr std::string_view kOutputLog = "quorvane::live_render_pump";

RealtimeOutputState* accepting_output(AppHandle& app) {
  auto* output = app.state().find<RealtimeOutputState>();
  // Only staging asks for this flag; publishing and discarding look the state up directly, so
  // frames already queued can still be resolved or dropped once output is disabled.
  if (!output || !output->enabled.load(std::memory_order_acquire)) return nullptr;
  return output;
}

}  // namespace

std::optional<std::string> stage_live_frame_for_canvas_output(AppHandle& app, std::uint64_t run_id,
                                                              std::uint64_t sequence, const Bytes& pixels,
                                                              std::uint32_t width, std::uint32_t height,
                                                              bool display_p3) {
  RealtimeOutputState* output = accepting_output(app);
  if (!output) return std::nullopt;
  auto accepts = realtime_output_accepts_frames(*output);
  if (!accepts.ok() || !accepts->first) return std::nullopt;
  auto staged =
      stage_live_render_pump_frame(*output, accepts->second, run_id, sequence, width, height, display_p3, pixels);
  if (!staged.ok()) {
    log::warn(kOutputLog, "could not stage the Live frame for Canvas Output",
              {{"run_id", run_id}, {"sequence", sequence}, {"error", staged.error()}});
    return std::nullopt;
  }
  // An outcome other than Queued is no error and is not logged; without a candidate, publication
  // skips the frame.
  if (*staged != EnqueueOutcome::Queued) return std::nullopt;
  return live_render_pump_candidate_id(run_id, sequence);
}

std::optional<bool> publish_live_frame_to_canvas_output(AppHandle& app, std::uint64_t run_id, std::uint64_t sequence,
                                                        const std::optional<std::string>& candidate) {
  // Only the presence of the candidate matters here; its text is not compared.
  if (!candidate) return std::nullopt;
  auto* output = app.state().find<RealtimeOutputState>();
  if (!output) return false;
  auto published = publish_live_render_pump_frame(app, *output, run_id, sequence);
  if (!published.ok()) {
    log::warn(kOutputLog, "could not publish the Live frame to Canvas Output",
              {{"run_id", run_id}, {"sequence", sequence}, {"error", published.error()}});
    return false;
  }
  // Success with an empty value answers false without a log line.
  return published->has_value();
}

void discard_canvas_output_frames_of_run(AppHandle& app, std::uint64_t run_id) {
  auto* output = app.state().find<RealtimeOutputState>();
  if (!output) return;
  if (auto discarded = discard_realtime_output_frames_of_run(*output, run_id); !discarded.ok())
    log::warn(kOutputLog, "could not discard the run's Canvas Output frames",
              {{"run_id", run_id}, {"error", discarded.error()}});
}

std::string live_render_pump_candidate_id(std::uint64_t run_id, std::uint64_t sequence) {
  // Run 3, sequence 7 gives "live-render-pump:3:7".
  return "live-render-pump:" + std::to_string(run_id) + ":" + std::to_string(sequence);
}

}  // namespace qv
