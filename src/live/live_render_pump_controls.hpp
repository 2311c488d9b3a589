// The page's control values in a Live run: what its MIDI and OSC input regions hold, pushed as
// numbered snapshots (`update_live_render_pump_audio_overrides`) and laid over the sampled
// tracks of every frame rendered after them. Used by the run's worker thread alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "animation/animated_frame.hpp"
#include "live/live_render_pump_runtime.hpp"

namespace qv {

class LiveRenderPumpControls {
 public:
  explicit LiveRenderPumpControls(const std::vector<document::RenderAnimationTrack>& tracks);

  // Takes the run's stored snapshot when it is newer than the one held; answers whether it
  // named a target no earlier snapshot of the run named (the stable prefix must be rebuilt).
  bool take(LiveRenderPumpRun& run);

  const StackValueOverrides& values() const { return values_; }
  // Every target a snapshot of this run has named, which the stable prefix must leave out.
  const IdSet& targets() const { return targets_; }

 private:
  std::map<std::pair<std::string, std::string>, double, std::less<>> steps_;  // (target, path) of stepped tracks
  std::uint64_t revision_ = 0;
  StackValueOverrides values_;
  IdSet targets_;
};

}  // namespace qv
