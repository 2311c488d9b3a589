// The audio side of a Live run's frames: the live audio program evaluated from the bound
// capture's newest analysis frame, as values laid over the sampled tracks. Used by the run's
// worker thread alone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "animation/animated_frame.hpp"
#include "live/live_audio_evaluation.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "utils/result.hpp"

namespace qv {

inline constexpr std::string_view kLiveCaptureEndedError = "Native Live audio capture was stopped or failed";

struct LiveFrameAudio {
  StackValueOverrides overrides;
  std::optional<std::vector<LiveAudioValue>> values;  // only when the program was evaluated
};

class LiveRenderPumpAudio {
 public:
  // Validates the run's program again; fails with the compiler's text.
  static Result<LiveRenderPumpAudio> start(const PreparedLiveRenderPumpRun& prepared);

  // The frame's live values (none before the capture's first analysis frame, or without a
  // program), or a failure that ends the run.
  Result<std::optional<LiveFrameAudio>> frame_values(double timeline_secs);

  // Targets whose values come from live audio, which the stable prefix must leave out.
  const IdSet& driven() const { return driven_; }

 private:
  std::optional<NativeLiveAudioRun> program_;
  std::shared_ptr<audio::LiveCaptureShared> capture_;
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
  std::optional<double> step_of(const std::string& target, const std::string& path) const;

  IdSet driven_;
  // Target -> parameter path -> the step of its track, for the driven discrete parameters.
  std::unordered_map<std::string, std::unordered_map<std::string, double>> steps_;
};

// Whether the bound capture has stopped or failed (stop request first).
bool live_capture_has_ended(const audio::LiveCaptureShared& capture);

}  // namespace qv
