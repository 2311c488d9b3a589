/*
 * Turns the capture's newest analysis frame into parameter overrides for one rendered frame.
 * start() readies the program and notes which targets it drives and which of their tracks have a
 * step; frame_values() then copies the frame, evaluates it and puts each override on its step. An
 * ended capture is an error, while having no program, capture or analysis frame yet gives an empty
 * optional.
 */
#include "live/live_render_pump_audio.hpp"

#include <cmath>
#include <mutex>

namespace qv {

bool live_capture_has_ended(const audio::LiveCaptureShared& capture) {
  return capture.stop_requested.load(std::memory_order_acquire) || capture.stream_failed.load(std::memory_order_acquire);
}

Result<LiveRenderPumpAudio> LiveRenderPumpAudio::start(const PreparedLiveRenderPumpRun& prepared) {
  LiveRenderPumpAudio audio;
  audio.capture_ = prepared.capture;
  if (prepared.live_audio_program) {
    auto run = NativeLiveAudioRun::start(*prepared.live_audio_program, prepared.project.tracks);
    if (!run.ok()) return Err{run.error()};
    audio.program_ = std::move(*run);
    for (const auto& b : *prepared.live_audio_program) {
      // Each bound target counts as driven, but only a track with a step gets an entry in steps_;
      // step_of answers nullopt for the rest.
      audio.driven_.insert(b.target_id);
      for (const auto& t : prepared.project.tracks)
        if (t.id == b.track_id && t.step) audio.steps_[b.target_id][b.parameter_path] = *t.step;
    }
  }
  return audio;
}

std::optional<double> LiveRenderPumpAudio::step_of(const std::string& target, const std::string& path) const {
  const auto t = steps_.find(target);
  if (t == steps_.end()) return std::nullopt;
  const auto p = t->second.find(path);
  return p == t->second.end() ? std::nullopt : std::optional(p->second);
}

Result<std::optional<LiveFrameAudio>> LiveRenderPumpAudio::frame_values(double timeline) {
  if (program_ && capture_) {
    if (live_capture_has_ended(*capture_)) return Err{std::string(kLiveCaptureEndedError)};
    std::optional<audio::LiveAudioAnalysisFrame> frame;
    {
      // The lock covers only the copy, so evaluation does not hold up whoever writes the next
      // frame.
      std::lock_guard l(capture_->latest_lock);
      frame = capture_->latest_frame;
    }
    // A copy taken while the capture stopped is not evaluated.
    if (live_capture_has_ended(*capture_)) return Err{std::string(kLiveCaptureEndedError)};
    if (!frame) return std::optional<LiveFrameAudio>{};
    // Seconds since this object was made, on a clock that never steps back when the system time is
    // changed.
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    auto evaluated = program_->evaluate(*frame, timeline, now);
    if (!evaluated.ok()) return Err{evaluated.error()};
    LiveFrameAudio out;
    // Only the overrides are put on a step; the list moved into out.values below keeps the
    // evaluated numbers.
    for (const auto& [target, paths] : evaluated->by_target)
      for (const auto& [path, v] : paths) out.overrides[target][path] = value_on_step(v, step_of(target, path));
    out.values = std::move(evaluated->values);
    return std::optional(std::move(out));
  }
  return std::optional<LiveFrameAudio>{};
}

}  // namespace qv
