/*
 * Brings the newest control snapshot into the worker's own override map, with numbers put on their
 * track's step. Values are replaced by each snapshot, whereas targets only accumulate over the
 * run.
 */
#include "live/live_render_pump_controls.hpp"

#include <cmath>
#include <mutex>

namespace qv {

LiveRenderPumpControls::LiveRenderPumpControls(const std::vector<document::RenderAnimationTrack>& tracks) {
  for (const auto& t : tracks)
    if (t.step) steps_[{t.effect_id, t.parameter_path}] = *t.step;
}

bool LiveRenderPumpControls::take(LiveRenderPumpRun& run) {
  std::optional<LiveRenderPumpAudioOverrides> snapshot;
  {
    std::lock_guard l(run.audio_lock);
    // The held revision starts at 0, so snapshots must be numbered from 1 to be taken.
    if (!run.audio_overrides || run.audio_overrides->revision <= revision_) return false;
    snapshot = run.audio_overrides;
  }
  revision_ = snapshot->revision;
  // A control absent from the new snapshot loses its override.
  values_.clear();
  bool widened = false;
  for (auto& [at, value] : snapshot->values) {
    // insert reports true only for a target not seen before, so repeated names do not ask for a
    // prefix rebuild.
    widened |= targets_.insert(at.first).second;
    const auto number = value.as_f64();
    if (!number) {  // a picker's choice or a flag lands as it is
      values_[at.first][at.second] = std::move(value);
      continue;
    }
    const double v = *number;
    const auto step = steps_.find(at);
    // A whole value stays whole: a whole-number parameter's reader refuses 3.0.
    const std::optional<double> on = step != steps_.end() ? std::optional(step->second)
                                     : v == std::floor(v) ? std::optional(1.0)
                                                          : std::nullopt;
    values_[at.first][at.second] = value_on_step(v, on);
  }
  return widened;
}

}  // namespace qv
