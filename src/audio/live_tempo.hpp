// Live tempo tracking: the newest six seconds of the four onset channels are autocorrelated
// every eighth hop and every whole BPM from 55 to 210 is scored; a tempo is confirmed over
// several estimates, locked, given a beat phase, and followed by a running beat grid. Manual
// mode replaces all of it with the user's tempo and phase. Times are seconds of analysed audio.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "audio/analysis_results.hpp"
#include "audio/fft.hpp"
#include "document/audio.hpp"

namespace qv::audio {

struct OnsetFrame {
  std::array<float, 4> strengths{};  // low, mid, high, broadband
  bool onset = false;
};

struct GridBeat {
  std::uint64_t index = 0;
  float time = 0;
  float strength = 0;
};

class LiveTempoTracker {
 public:
  static constexpr std::size_t kHistory = 1'035;  // about 12 s of hops
  static constexpr int kMinBpm = 55, kMaxBpm = 210;

  LiveTempoTracker();
  // One analysed hop: its onset strengths, whether it had signal and whether it was an onset
  // candidate.
  void push_hop(const OnsetFrame& frame, bool active);
  std::uint64_t hops() const { return n_; }

  void reestimate();
  // Answers whether the silence is long enough that the onset channels' memory should go too.
  bool expire_on_silence();
  void emit_grid_beats();
  void apply_controls(const document::BeatSettings& settings);
  void stop_grid();
  // A tempo the beat model vouches for (automatic mode only): locked at once, or, when it
  // departs from a locked tempo by more than 4 %, once it has been seen for the
  // change-confirmation time. Times are seconds of analysed audio.
  void apply_model_tempo(double interval, double newest_beat, float confidence, double end_time_secs);
  std::optional<float> estimate() const { return tempo_; }
  bool manual() const { return manual_; }

  std::optional<LiveTempoEstimate> snapshot(bool grid_enabled) const;
  std::vector<LiveAudioBeat> recent_beats() const;  // newest first
  float now() const;

 private:
  struct Support {
    float coherence = 0, hit_ratio = 0;
  };
  struct Candidate {
    std::array<float, 4> channels{};
    float bpm = 0, tempogram = 0;
  };
  std::size_t window_start() const;
  float since_hop(const std::optional<std::uint64_t>& hop) const;
  void prepare_window();
  float fast_correlation(std::size_t c, float lag) const;
  float lagged_correlation(std::size_t c, std::size_t s, float lag) const;
  Support beat_support(std::size_t s, float period) const;
  Candidate score_candidate(float bpm) const;
  float tempogram_at(float bpm) const;
  float beat_phase(float bpm) const;
  float first_beat_at_or_after(float t) const;
  float decayed_confidence() const;
  bool update_miss_counters(bool evidence, bool recheck);
  void refine_grid(float phase, float period);
  void clear_tempo();  // everything the tempo depends on, not the history
  void full_reset();

  std::deque<OnsetFrame> history_;
  std::uint64_t n_ = 0;
  std::optional<std::uint64_t> last_onset_hop_, activity_hop_;
  std::array<float, kMaxBpm - kMinBpm + 1> tempogram_{};
  // The correlation workspace of the newest window, rebuilt by each estimate.
  ForwardFft fft_;
  std::size_t window_frames_ = 0;
  std::array<std::vector<float>, 4> centred_, lag_products_, energy_prefix_, lag1_prefix_;

  std::optional<float> tempo_, change_candidate_;
  struct ModelCandidate {
    float bpm = 0;
    double first_seen = 0, last_seen = 0;
  };
  std::optional<ModelCandidate> model_candidate_;
  std::deque<GridBeat> beats_;
  std::optional<float> next_beat_;
  float manual_bpm_ = 120, manual_phase_ = 0, hold_secs_ = 1.75f, change_confirm_secs_ = 0;
  bool manual_ = false;
  float tempo_score_ = 0, confidence_ = 0, coherence_ = 0, hit_ratio_ = 0;
  std::uint32_t agree_count_ = 0, lock_evidence_ = 0, change_count_ = 0, miss_count_ = 0, grace_ = 0;
  float anchor_ = 0, interval_ = 0.5f;
  bool locked_ = false, lock_remembered_ = false, phase_valid_ = false, hidden_after_reset_ = false;
  std::uint64_t beat_counter_ = 0;
};

}  // namespace qv::audio
