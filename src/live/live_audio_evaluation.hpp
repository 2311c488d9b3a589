// A live audio program at work in a Live run: the validation against the run's tracks, and the
// per-frame evaluation that turns the latest live analysis frame into parameter values, with
// the state each binding keeps from frame to frame. Owned by the run's worker thread alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/analysis_results.hpp"
#include "audio/live_audio_program.hpp"
#include "document/render_animation.hpp"
#include "state/live_render_pump_records.hpp"
#include "utils/result.hpp"

namespace qv {

struct NativeLiveAudioBindingState {
  std::optional<double> level_clock;
  std::optional<double> motion_clock;
  std::optional<std::uint64_t> last_onset_index;
  std::optional<std::int64_t> last_beat_index;
  std::vector<std::pair<double, double>> pending_hits;  // (start, amount) of smooth hits in flight
  double level = 0;
  double position = 0;  // percent of the scale
  bool activated = false;
  bool event_baseline_set = false;
};

// Target id -> parameter path -> value; a later binding of the same pair wins.
using LiveParameterValues = std::map<std::string, std::map<std::string, double>>;

struct NativeLiveAudioFrameValues {
  std::vector<LiveAudioValue> values;
  LiveParameterValues by_target;
};

// The first failure's text, or success. An empty program is valid.
Status<> compile_native_live_audio_program(const std::vector<audio::NativeLiveAudioBinding>& bindings,
                                           const std::vector<document::RenderAnimationTrack>& tracks);

// The program as a run evaluates it: validated again, with each binding's authored track and
// generated curve track and zeroed states.
class NativeLiveAudioRun {
 public:
  static Result<NativeLiveAudioRun> start(std::vector<audio::NativeLiveAudioBinding> bindings,
                                          const std::vector<document::RenderAnimationTrack>& tracks);
  // `timeline_secs` is the frame's timeline position, `now_secs` the run's monotonic clock.
  Result<NativeLiveAudioFrameValues> evaluate(const audio::LiveAudioAnalysisFrame& frame, double timeline_secs,
                                              double now_secs);
  const std::vector<NativeLiveAudioBindingState>& states() const { return states_; }

 private:
  std::vector<audio::NativeLiveAudioBinding> bindings_;
  std::vector<document::RenderAnimationTrack> authored_;
  std::vector<std::optional<document::RenderAnimationTrack>> curves_;
  std::vector<NativeLiveAudioBindingState> states_;
  std::optional<double> previous_analysis_time_;
};

// Commits finished smooth hits into `position`; answers what the hits still in flight add.
double advance_motion_hits(std::vector<std::pair<double, double>>& pending, double now,
                           const audio::MotionOptions& motion, double& position);

// The overflow rule of a binding: wrap or mirror within both bounds, else clamp.
double apply_live_overflow(double x, const audio::ParamRange& range, audio::OverflowMode overflow);

}  // namespace qv
