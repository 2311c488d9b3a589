/*
 * Estimates the tempo and beat phase of running audio from per-hop onset strengths and emits beats
 * on a grid built from them. push_hop stores a frame and advances n_, the clock from which times
 * are derived; reestimate then scores the newest window for each whole BPM and takes a tempo from
 * first candidate to lock. A lock lets emit_grid_beats step next_beat_ along the grid given by
 * anchor_ and interval_. apply_model_tempo and apply_controls write the same state directly, and
 * expire_on_silence takes it down again. prepare_window has to run before fast_correlation, which
 * reads only the arrays it builds.
 */
#include "audio/live_tempo.hpp"

#include <algorithm>
#include <cmath>

namespace qv::audio {
namespace {

constexpr float kHop = 512.0f / 44'100.0f;
constexpr float kFrame = 2'048.0f / 44'100.0f;
constexpr float kHalfFrame = 1'024.0f / 44'100.0f;
constexpr float kHalfHop = 256.0f / 44'100.0f;
constexpr float kPhaseOffset = 768.0f / 44'100.0f;
constexpr std::size_t kWindow = 517;  // 6.0 s of hops
// At least twice kWindow, so the zeros after the samples keep the circular correlation from
// wrapping round: two runs of 517 span 1,033 lags, which fit in 2,048.
constexpr std::size_t kFftSize = 2'048;
// The weights sum to 1, so a weighted strength stays on the scale of the single channels.
constexpr std::array<float, 4> kWeights{0.36f, 0.29f, 0.18f, 0.17f};
constexpr float kTwoPi = 6.28318530718f;

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

float positive_mod(float x, float m) {
  const float r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

float weighted(const OnsetFrame& f) {
  float sum = 0;
  for (std::size_t c = 0; c < 4; ++c) sum += kWeights[c] * f.strengths[c];
  return sum;
}

// A mild preference for tempos near 112 BPM that settles near-ties between a tempo and its double
// or half: 56 BPM, one octave away, is multiplied by 0.965.
float octave_penalty(float bpm) { return 1 - 0.035f * std::min(std::fabs(std::log2(bpm / 112.0f)), 1.5f); }

}  // namespace

LiveTempoTracker::LiveTempoTracker() : fft_(kFftSize) {
  for (std::size_t c = 0; c < 4; ++c) {
    centred_[c].reserve(kWindow);
    lag_products_[c].reserve(kWindow);
    energy_prefix_[c].reserve(kWindow + 1);
    lag1_prefix_[c].reserve(kWindow + 1);
  }
}

// The hop is numbered n_ before the increment, so activity and onset marks are absolute numbers
// that stay valid when history_ drops old frames or is cleared.
void LiveTempoTracker::push_hop(const OnsetFrame& frame, bool active) {
  history_.push_back(frame);
  if (history_.size() > kHistory) history_.pop_front();
  if (active) activity_hop_ = n_;
  if (frame.onset) last_onset_hop_ = n_;
  ++n_;
}

// The end of the newest frame rather than its start: frames overlap, so the last of n_ hops begins
// at (n_ - 1) hops and lasts a whole frame more.
float LiveTempoTracker::now() const { return n_ == 0 ? 0.0f : static_cast<float>(n_ - 1) * kHop + kFrame; }

// The newest hop gives 0. A hop that was not seen yet counts as longer ago than the whole run, so
// the silence tests also work before the first sound.
float LiveTempoTracker::since_hop(const std::optional<std::uint64_t>& hop) const {
  return hop ? static_cast<float>(n_ - *hop - 1) * kHop : now() + kHop;
}

std::size_t LiveTempoTracker::window_start() const { return history_.size() - std::min(history_.size(), kWindow); }

// Lag products through the power spectrum, energies and lag-1 products as prefix sums, so each
// of the 156 candidates costs a few look-ups.
void LiveTempoTracker::prepare_window() {
  // The arrays built here are indexed from the window's start, not from the start of history_.
  const std::size_t s = window_start();
  window_frames_ = history_.size() - s;
  for (std::size_t c = 0; c < 4; ++c) {
    float mean = 0;
    for (std::size_t t = s; t < history_.size(); ++t) mean += history_[t].strengths[c];
    mean /= static_cast<float>(std::max<std::size_t>(window_frames_, 1));
    auto& x = centred_[c];
    x.clear();
    for (std::size_t t = s; t < history_.size(); ++t) x.push_back(history_[t].strengths[c] - mean);
    auto buf = fft_.buffer();
    std::fill(buf.begin(), buf.end(), std::complex<float>());
    // Only the first x.size() entries are filled; the zeros left behind them are the padding the
    // correlation needs.
    for (std::size_t t = 0; t < x.size(); ++t) buf[t] = x[t];
    fft_.run();
    for (auto& v : buf) v = std::norm(v);
    // The power spectrum is real and even: a second forward transform is the inverse.
    fft_.run();
    auto& r = lag_products_[c];
    r.assign(x.size(), 0.0f);
    // Two forward transforms scale the result by the transform size, which this division takes
    // out. r[k] is then the sum of x[t] * x[t - k].
    for (std::size_t k = 0; k < x.size(); ++k) r[k] = buf[k].real() / static_cast<float>(kFftSize);
    auto& e = energy_prefix_[c];
    auto& p = lag1_prefix_[c];
    e.assign(x.size() + 1, 0.0f);
    p.assign(x.size() + 1, 0.0f);
    for (std::size_t t = 0; t < x.size(); ++t) {
      // Entry t + 1 covers the samples up to and including t, so the energy of samples a to b - 1
      // is e[b] - e[a].
      e[t + 1] = e[t] + x[t] * x[t];
      p[t + 1] = p[t] + (t > 0 ? x[t] * x[t - 1] : 0.0f);
    }
  }
}

float LiveTempoTracker::fast_correlation(std::size_t c, float lag) const {
  const std::size_t n = window_frames_;
  if (lag < 1) return 0;
  const auto k = static_cast<std::size_t>(std::ceil(lag));
  if (n < k + 8) return 0;
  const float d = static_cast<float>(k) - lag, f = 1 - d;
  const auto& e = energy_prefix_[c];
  const auto& p = lag1_prefix_[c];
  const auto& r = lag_products_[c];
  const auto& x = centred_[c];
  const float current = e[n] - e[k];
  // The expanded square of f * x[t - k] + d * x[t - k + 1]. The second term runs one sample later,
  // hence e[1] is taken off, and p supplies the mixed products.
  const float lagged = f * f * e[n - k] + d * d * (e[n - k + 1] - e[1]) + 2 * d * f * p[n - k + 1];
  // r[k - 1] has one product more than the overlap that starts at k, x[k - 1] * x[0], so it is
  // subtracted.
  const float cross = f * r[k] + d * (r[k - 1] - x[k - 1] * x[0]);
  // Near-silent or constant input has almost no energy around its mean; answering 0 avoids
  // dividing by nearly nothing.
  if (current <= 1e-6f || lagged <= 1e-6f) return 0;
  return clampf(cross / std::sqrt(current * lagged), 0, 1);
}

// The direct form, for a start s that prepare_window did not prepare, such as the whole history.
// It costs a pass over the frames per call, so it serves single tempos and not the full BPM scan.
float LiveTempoTracker::lagged_correlation(std::size_t c, std::size_t s, float lag) const {
  const std::size_t n = history_.size() - s;
  if (lag < 1) return 0;
  const auto k = static_cast<std::size_t>(std::ceil(lag));
  if (n < k + 8) return 0;
  float mean = 0;
  for (std::size_t t = s; t < history_.size(); ++t) mean += history_[t].strengths[c];
  mean /= static_cast<float>(n);
  auto x = [&](std::size_t t) { return history_[s + t].strengths[c] - mean; };
  const float d = static_cast<float>(k) - lag, f = 1 - d;
  float xy = 0, xx = 0, yy = 0;
  for (std::size_t t = k; t < n; ++t) {
    const float a = x(t), b = f * x(t - k) + d * x(t - k + 1);
    xy += a * b;
    xx += a * a;
    yy += b * b;
  }
  if (xx <= 1e-6f || yy <= 1e-6f) return 0;
  return clampf(xy / std::sqrt(xx * yy), 0, 1);
}

// Folds the onset energy onto a circle one period long. Coherence is the length of the summed
// vector over the total energy: near 1 when the energy falls at one phase, near 0 when it is
// spread evenly. The hit ratio is the share of predicted beats that have an onset close by. The
// period is in hops, and too little history gives zeros.
LiveTempoTracker::Support LiveTempoTracker::beat_support(std::size_t s, float period) const {
  const std::size_t len = history_.size();
  if (period < 2 || len < s + static_cast<std::size_t>(std::ceil(period)) + 4) return {};
  // The absolute number of history_[0]. Phases are measured from hop 0 of the run, so they stay
  // comparable while the window slides.
  const double base = static_cast<double>(n_ - len);
  float sum = 0, x = 0, y = 0;
  for (std::size_t t = s; t < len; ++t) {
    const float w = weighted(history_[t]);
    const float e = w * w;
    // The remainder is taken in double because a float would lose fractions of a hop once the run
    // is long.
    const float angle = static_cast<float>(std::fmod(base + static_cast<double>(t), static_cast<double>(period))) * kTwoPi / period;
    sum += e;
    x += e * std::cos(angle);
    y -= e * std::sin(angle);
  }
  if (sum <= 1e-5f) return {};
  Support out;
  out.coherence = clampf(std::hypot(x, y) / sum, 0, 1);
  const float offset = positive_mod(-std::atan2(y, x) / (kTwoPi / period), period);
  // Beats in absolute frame numbers, from the window's start to the newest frame.
  const double first_frame = base + static_cast<double>(s), last = static_cast<double>(n_ - 1) + 0.5;
  // The first predicted beat that is not before the window: with offset 10, period 40 and first
  // frame 95, it is 10 + 3 * 40 = 130.
  double beat = offset + std::ceil((first_frame - offset) / period) * period;
  std::size_t beats = 0, hits = 0;
  for (; beat <= last && beats < 256; beat += period, ++beats) {
    const auto centre = static_cast<std::int64_t>(std::llround(beat));
    float strongest = 0;
    // Two frames of tolerance either way, about 23 ms, let slightly early or late onsets count.
    // Frames outside the window are skipped.
    for (std::int64_t a = centre - 2; a <= centre + 2; ++a) {
      const std::int64_t t = a - static_cast<std::int64_t>(base);
      if (t >= static_cast<std::int64_t>(s) && t < static_cast<std::int64_t>(len))
        strongest = std::max(strongest, weighted(history_[static_cast<std::size_t>(t)]));
    }
    hits += strongest >= 0.08f;
  }
  out.hit_ratio = beats ? static_cast<float>(hits) / static_cast<float>(beats) : 0.0f;
  return out;
}

// Interpolates between whole-BPM entries, so 92.5 reads halfway between those of 92 and 93. The
// clamp keeps both indices inside the table.
float LiveTempoTracker::tempogram_at(float bpm) const {
  const float b = clampf(bpm, kMinBpm, kMaxBpm);
  const auto lo = static_cast<std::size_t>(std::floor(b)) - kMinBpm, hi = static_cast<std::size_t>(std::ceil(b)) - kMinBpm;
  const float frac = b - std::floor(b);
  return tempogram_[lo] + (tempogram_[hi] - tempogram_[lo]) * frac;
}

// The score comes from the table, so the table must already hold the current estimate. The
// channels are computed afresh and keep the four correlations apart for the half-tempo test.
LiveTempoTracker::Candidate LiveTempoTracker::score_candidate(float bpm) const {
  Candidate out;
  out.bpm = clampf(bpm, kMinBpm, kMaxBpm);
  const float lag = 60.0f / out.bpm / kHop;
  const std::size_t s = window_start();
  for (std::size_t c = 0; c < 4; ++c)
    out.channels[c] = 0.78f * lagged_correlation(c, s, lag) + 0.22f * lagged_correlation(c, s, 2 * lag);
  out.tempogram = tempogram_at(out.bpm);
  return out;
}

// Uses the same energy-weighted circular mean as beat_support, then turns the offset from hops
// into seconds within one beat. Without energy it answers the present anchor, which leaves the
// grid where it is.
float LiveTempoTracker::beat_phase(float bpm) const {
  const float period = 60.0f / bpm / kHop;
  const std::size_t len = history_.size(), s = window_start();
  const double base = static_cast<double>(n_ - len);
  float x = 0, y = 0;
  for (std::size_t t = s; t < len; ++t) {
    const float w = weighted(history_[t]);
    const float angle = static_cast<float>(std::fmod(base + static_cast<double>(t), static_cast<double>(period))) * kTwoPi / period;
    x += w * w * std::cos(angle);
    y -= w * w * std::sin(angle);
  }
  if (std::fabs(x) + std::fabs(y) < 1e-6f) return anchor_;
  const float offset = positive_mod(-std::atan2(y, x) / (kTwoPi / period), period);
  return positive_mod(kPhaseOffset + offset * kHop + kHalfFrame, 60.0f / bpm);
}

// With anchor 0.2, interval 0.5 and t = 1.3, the ceiling of 2.2 is 3 and the answer 1.7. Times
// before the anchor answer the anchor itself.
float LiveTempoTracker::first_beat_at_or_after(float t) const {
  if (interval_ <= 0) return t;
  if (t <= anchor_) return anchor_;
  return anchor_ + interval_ * std::ceil((t - anchor_) / interval_);
}

float LiveTempoTracker::decayed_confidence() const {
  const float w = since_hop(last_onset_hop_);
  const float b = clampf(1.2f * interval_, 0.35f, 1.75f);
  const float factor = w > b ? std::exp(-(w - b) / 1.3f) : 1.0f;
  return clampf(factor * confidence_, 0, 1);
}

// beat_counter_ is left alone, so beat indices go on rising when the grid starts again.
void LiveTempoTracker::stop_grid() {
  next_beat_.reset();
  beats_.clear();
}

void LiveTempoTracker::clear_tempo() {
  tempogram_.fill(0);
  tempo_.reset();
  change_candidate_.reset();
  model_candidate_.reset();
  tempo_score_ = confidence_ = coherence_ = hit_ratio_ = 0;
  agree_count_ = lock_evidence_ = change_count_ = miss_count_ = grace_ = 0;
  anchor_ = 0;
  interval_ = 0.5f;
  locked_ = lock_remembered_ = phase_valid_ = false;
  stop_grid();
}

// The flag is read first because clear_tempo erases it. After a lost lock the old frames go too,
// so they cannot bring the same tempo back, and snapshot stays empty until a new lock.
void LiveTempoTracker::full_reset() {
  const bool remembered = lock_remembered_;
  if (remembered) history_.clear();
  clear_tempo();
  hidden_after_reset_ = remembered;
}

// Decides how long a tempo survives without evidence, and answers true when it was reset. Misses
// first use up grace_, then unlock at 12 and reset at 24. With an estimate every eighth hop, about
// 93 ms, that is roughly 1.1 and 2.2 s after the grace ends.
bool LiveTempoTracker::update_miss_counters(bool evidence, bool recheck) {
  if (evidence) {
    if (!lock_remembered_) {
      miss_count_ = 0;
    } else if (miss_count_ > 0) {
      // Recovery takes two misses back at a time instead of clearing them, so one good estimate
      // does not erase a long bad stretch.
      miss_count_ = miss_count_ >= 2 ? miss_count_ - 2 : 0;
    } else {
      grace_ = std::min<std::uint32_t>(grace_ + 2, 64);
    }
    return false;
  }
  if (lock_remembered_ && grace_ > 0) {
    // At one estimate per eight hops, bit 3 of n_ alternates between calls. A tempo that the
    // longer history still supports therefore spends its grace at half speed.
    if (!recheck || (n_ & 8) != 0) --grace_;
    return false;
  }
  ++miss_count_;
  if (miss_count_ >= 24) {
    full_reset();
    return true;
  }
  if (miss_count_ >= 12) {
    // lock_remembered_ stays set, which lets reestimate lock again on ordinary evidence once the
    // misses fall below 12.
    locked_ = false;
    stop_grid();
  }
  return false;
}

// Pulls the grid gently towards a new measurement, so emitted beats do not jump. The first valid
// measurement is taken over whole; zero, negative, infinite and NaN periods are ignored.
void LiveTempoTracker::refine_grid(float phase, float period) {
  if (!std::isnormal(period) || period < 0) return;
  if (!phase_valid_ || interval_ <= 0) {
    interval_ = period;
    anchor_ = positive_mod(phase, period);
    phase_valid_ = true;
    return;
  }
  interval_ += (period - interval_) * 0.16f;
  // The wrapped difference is the shortest way round the beat. With anchor 0.02, phase 0.48 and
  // period 0.5 it is -0.04, not 0.46, and the anchor moves by 0.24 of that, about -0.01.
  const float error = clampf(positive_mod(phase - anchor_ + period / 2, period) - period / 2, -0.08f * period, 0.08f * period);
  anchor_ = positive_mod(anchor_ + 0.24f * error, interval_);
  if (!locked_) return;
  const float v = first_beat_at_or_after(now());
  // A missing beat, or one more than a hop in the past, is replaced from the grid; a pending one
  // is only nudged towards its nearest grid position.
  if (!next_beat_ || *next_beat_ < now() - kHop) {
    next_beat_ = v;
    return;
  }
  const float pending = *next_beat_;
  const float nearest = anchor_ + interval_ * std::round((pending - anchor_) / interval_);
  next_beat_ = pending + 0.22f * clampf(nearest - pending, -0.08f * interval_, 0.08f * interval_);
}

// One estimate: score the window, choose a tempo, confirm or change the current one, then update
// confidence, lock and grid. The later steps read what the earlier ones stored, so their order
// matters.
void LiveTempoTracker::reestimate() {
  const float t_now = now();
  if (manual_) {
    tempo_ = manual_bpm_;
    interval_ = 60.0f / manual_bpm_;
    anchor_ = manual_phase_;
    confidence_ = 1;
    locked_ = phase_valid_ = true;
    // A beat already pending is kept, so repeated estimates in manual mode do not disturb the
    // running grid.
    if (!next_beat_) next_beat_ = first_beat_at_or_after(t_now);
    return;
  }
  // During a long hold the window fills with silence. Estimating from it would count misses and
  // drop the tempo before the hold is over.
  if (locked_ && hold_secs_ > 1.75f && since_hop(activity_hop_) > 1.75f) return;
  const float covered = static_cast<float>(history_.size()) * kHop;
  if (covered < 2.0f) return;
  const float h = std::min(covered, 6.0f);
  const std::size_t s = window_start(), frames = history_.size() - s;
  std::size_t onsets = 0;
  for (std::size_t t = s; t < history_.size(); ++t) onsets += history_[t].onset;
  const float density = static_cast<float>(onsets) / static_cast<float>(frames);
  // In a full window of 517 frames this means fewer than 5 onsets: 4 give 0.0077 and 5 give
  // 0.0097. Correlating so little would be noise, so it counts as a miss.
  if (density < 0.009f) {
    if (!tempo_) return;
    if (lock_remembered_ && grace_ > 0) {
      --grace_;
      return;
    }
    ++miss_count_;
    if (miss_count_ >= 12) {
      locked_ = false;
      stop_grid();
    }
    if (miss_count_ >= 24) full_reset();
    return;
  }
  prepare_window();
  for (int b = kMinBpm; b <= kMaxBpm; ++b) {
    const float lag = 60.0f / static_cast<float>(b) / kHop;
    float band = 0;
    for (std::size_t c = 0; c < 4; ++c)
      band += kWeights[c] * (0.78f * fast_correlation(c, lag) + 0.22f * fast_correlation(c, 2 * lag));
    const Support support = beat_support(s, lag);
    tempogram_[static_cast<std::size_t>(b - kMinBpm)] =
        clampf((0.55f * band + 0.3f * support.coherence + 0.15f * support.hit_ratio) * octave_penalty(static_cast<float>(b)), 0, 1);
  }
  int pick = kMinBpm;
  for (int b = kMinBpm; b <= kMaxBpm; ++b)
    if (tempogram_[static_cast<std::size_t>(b - kMinBpm)] >= tempogram_[static_cast<std::size_t>(pick - kMinBpm)]) pick = b;
  Candidate chosen = score_candidate(static_cast<float>(pick));
  // A fast first guess may be counting half beats. For 170 BPM, 85 is taken when it scores at
  // least 80 % as well and its first channel correlates nearly as strongly as the second and third
  // do at 170.
  if (!tempo_ && pick >= 150 && pick / 2.0f >= kMinBpm) {
    const Candidate half = score_candidate(pick / 2.0f);
    if (half.tempogram >= 0.8f * chosen.tempogram && half.channels[0] >= 0.88f * std::max(chosen.channels[1], chosen.channels[2]))
      chosen = half;
  }
  const float p = chosen.bpm, q = chosen.tempogram;
  const Support ps = beat_support(s, 60.0f / p / kHop);
  const bool strong = ps.coherence >= 0.16f && q >= 0.24f && ps.hit_ratio >= 0.3f;
  if (!tempo_ && !(q >= 0.18f && ps.coherence >= 0.12f && ps.hit_ratio >= 0.2f)) return;

  if (q >= 0.12f) {
    if (!tempo_) {
      tempo_ = p;
      tempo_score_ = q;
      // Within 5.5 % the candidate counts as the same tempo, 6.6 BPM at 120. The tempo then
      // follows by at most 0.8 * 0.22 = 0.18 BPM per estimate.
      agree_count_ = 1;
    } else if (const float r = *tempo_; std::fabs(p - r) / std::max(r, 1.0f) <= 0.055f) {
      if (!(lock_remembered_ && !strong)) {
        tempo_ = r + clampf(p - r, -0.8f, 0.8f) * 0.22f;
        tempo_score_ = q;
        if (agree_count_ < UINT32_MAX) ++agree_count_;
      }
      change_candidate_.reset();
      change_count_ = 0;
    } else {
      // Double and half tempos correlate well by nature, so they must win by a larger margin than
      // other rivals or, before a lock, for longer.
      const bool octave = std::fabs(p / r - 2) < 0.08f || std::fabs(p / r - 0.5f) < 0.04f;
      const float d = tempogram_at(r);
      std::optional<std::uint32_t> needed;
      if (lock_remembered_ && !strong) {
        change_candidate_.reset();
        change_count_ = 0;
      } else if (lock_remembered_) {
        // Once locked, a rival needs 56 or 64 estimates, about 5.2 or 5.9 s. If it wins by too
        // little, its count restarts and the estimate speaks for the current tempo.
        if (q >= (octave ? 1.28f : 1.16f) * d) needed = 56;
        else if (!octave && q >= 1.04f * d) needed = 64;
        else {
          change_candidate_.reset();
          change_count_ = 0;
          if (agree_count_ < UINT32_MAX) ++agree_count_;
        }
      } else {
        if (agree_count_ > 0) --agree_count_;
        if (lock_evidence_ > 0) --lock_evidence_;
        needed = q >= (octave ? 1.08f : 1.04f) * d ? (octave ? 6u : 3u) : (octave ? 12u : 6u);
      }
      if (needed) {
        // The count belongs to one rival: a candidate more than 3 BPM from the first one seen
        // starts again at 1.
        if (change_candidate_ && std::fabs(*change_candidate_ - p) <= 3) {
          ++change_count_;
        } else {
          change_candidate_ = p;
          change_count_ = 1;
        }
        if (lock_remembered_)
          needed = std::max<std::uint32_t>(*needed, static_cast<std::uint32_t>(std::ceil(change_confirm_secs_ / (8 * kHop))));
        // Estimates come about 93 ms apart, so a confirmation time of 6 s asks for 65 of them;
        // shorter times matter only where they exceed the count already needed.
        if (change_count_ >= *needed) {
          tempo_ = p;
          interval_ = 60.0f / p;
          anchor_ = positive_mod(beat_phase(p), interval_);
          tempo_score_ = q;
          // The new tempo starts without confidence or lock and has to earn both again.
          confidence_ = 0;
          agree_count_ = 1;
          phase_valid_ = true;
          change_candidate_.reset();
          lock_evidence_ = change_count_ = miss_count_ = grace_ = 0;
          locked_ = lock_remembered_ = false;
          stop_grid();
        }
      }
    }
  }
  if (!tempo_) return;
  const float r = *tempo_;
  const float score = score_candidate(r).tempogram;
  tempo_score_ = score;
  const Support rs = beat_support(s, 60.0f / r / kHop);
  coherence_ = rs.coherence;
  hit_ratio_ = rs.hit_ratio;
  // The best score among unrelated tempos. The neighbourhoods of the tempo, its half and its
  // double are left out, since they score high whenever the tempo is right.
  float competitor = 0;
  for (int b = kMinBpm; b <= kMaxBpm; ++b) {
    const float fb = static_cast<float>(b);
    if (std::fabs(fb - r) > 5 && std::fabs(2 * fb - r) > 5 && std::fabs(fb - 2 * r) > 5)
      competitor = std::max(competitor, tempogram_[static_cast<std::size_t>(b - kMinBpm)]);
  }
  const float strength = clampf((score - 0.16f) / 0.62f, 0, 1);
  const float margin = clampf((score - competitor) / std::max(score, 1e-5f), 0, 1);
  const float length = std::min(h / 4.5f, 1.0f);
  const float dense = std::min(density / 0.018f, 1.0f);
  const float support = clampf(0.62f * coherence_ + 0.38f * hit_ratio_, 0, 1);
  // A product, so one weak factor holds the whole target down. Confidence moves 24 % of the way
  // per estimate: from 0 towards a steady 0.5 it passes 0.34 at the fifth.
  const float target = dense * length * strength * (0.68f + 0.32f * margin) * (0.42f + 0.58f * support);
  confidence_ += (target - confidence_) * 0.24f;
  const float quality = 0.55f * strength + 0.3f * support + 0.1f * margin + 0.05f * dense;
  const bool recent_onset = since_hop(last_onset_hop_) < 1.75f;

  if (score >= 0.25f && coherence_ >= 0.1f && hit_ratio_ >= 0.3f && quality >= 0.39f && recent_onset)
    lock_evidence_ = std::min<std::uint32_t>(lock_evidence_ + 2, 24);
  else if (lock_evidence_ > 0)
    --lock_evidence_;
  // Two ways to lock: clear input after 3 s of history, or weaker but steady input after 4 s.
  // Evidence grows by 2 and shrinks by 1, so 12 takes at least six good estimates.
  const bool quick = h >= 3.0f && agree_count_ >= 5 && confidence_ >= 0.34f && coherence_ >= 0.3f && hit_ratio_ >= 0.4f && recent_onset;
  if (!locked_ && (quick || (h >= 4.0f && agree_count_ >= 8 && lock_evidence_ >= 12 && recent_onset))) {
    locked_ = lock_remembered_ = true;
    hidden_after_reset_ = false;
    miss_count_ = 0;
    grace_ = 64;
    next_beat_ = first_beat_at_or_after(t_now);
  }
  // These limits are lower than those for locking, so a tempo that is held does not flicker on
  // slightly weaker input.
  const bool evidence = coherence_ >= 0.08f && score >= 0.2f && hit_ratio_ >= 0.18f && quality >= 0.28f;
  if (evidence && lock_remembered_ && !locked_ && miss_count_ < 12) {
    locked_ = true;
    next_beat_ = first_beat_at_or_after(t_now);
  }
  bool recheck = false;
  // With more than one window of history, the tempo is tested against all of it, which lets a
  // short break or fill pass without a quick loss of lock.
  if (covered > 6.0f && lock_remembered_) {
    const float lag = 60.0f / r / kHop;
    float band = 0;
    for (std::size_t c = 0; c < 4; ++c)
      band += kWeights[c] * (0.78f * lagged_correlation(c, 0, lag) + 0.22f * lagged_correlation(c, 0, 2 * lag));
    const Support whole = beat_support(0, lag);
    const float combined = clampf((0.55f * band + 0.3f * whole.coherence + 0.15f * whole.hit_ratio) * octave_penalty(r), 0, 1);
    recheck = whole.coherence >= 0.1f && combined >= 0.22f && whole.hit_ratio >= 0.28f;
  }
  if (update_miss_counters(evidence, recheck)) return;
  // The grid is only corrected by estimates with evidence; otherwise it runs on at its last
  // interval.
  if (evidence) refine_grid(beat_phase(r), 60.0f / r);
}

// interval is a divisor and becomes the grid step, so it must be positive. A departure from a
// locked tempo has to persist: a different BPM, or a gap of more than 2.25 s between sightings,
// restarts the confirmation time.
void LiveTempoTracker::apply_model_tempo(double interval, double newest_beat, float confidence, double end_time_secs) {
  if (manual_) return;
  const float bpm = static_cast<float>(60.0 / interval);
  if (locked_ && tempo_ && std::fabs(bpm / *tempo_ - 1) > 0.04f && change_confirm_secs_ > 0) {
    if (!model_candidate_ || std::fabs(bpm / model_candidate_->bpm - 1) > 0.04f ||
        end_time_secs - model_candidate_->last_seen > 2.25)
      model_candidate_ = ModelCandidate{bpm, end_time_secs, end_time_secs};
    model_candidate_->last_seen = end_time_secs;
    if (end_time_secs - model_candidate_->first_seen < change_confirm_secs_) return;
  }
  model_candidate_.reset();
  tempo_ = bpm;
  interval_ = static_cast<float>(interval);
  anchor_ = positive_mod(static_cast<float>(newest_beat), interval_);
  confidence_ = confidence;
  locked_ = lock_remembered_ = phase_valid_ = true;
  hidden_after_reset_ = false;
  miss_count_ = 0;
  float next = first_beat_at_or_after(now());
  // Avoids a double beat when the grid moves. With interval 0.5, a last beat at 10.0 and a next
  // one at 10.2, the gap is below 0.225, so the next beat becomes 10.7.
  if (!beats_.empty() && next - beats_.back().time < 0.45f * interval_) next += interval_;
  next_beat_ = next;
}

// Works in stages. With a hold of 1.75 s, the grid stops after 1.75 s of silence, history and
// tempo go after 2.25 s, and the answer turns true after 6 s.
bool LiveTempoTracker::expire_on_silence() {
  if (manual_) return false;
  const float t = since_hop(activity_hop_);
  if (t > hold_secs_) stop_grid();
  if (t > hold_secs_ + 0.5f) {
    history_.clear();
    clear_tempo();
    hidden_after_reset_ = false;
  }
  return t > std::max(hold_secs_ + 0.5f, 6.0f);
}

// Emits the beats that are due, up to half a hop early. At most four leave per call, and
// next_beat_ keeps the place for the rest. A grid without a pending beat only schedules one here.
void LiveTempoTracker::emit_grid_beats() {
  if (!locked_ || (!manual_ && since_hop(activity_hop_) > hold_secs_)) return;
  const float t_now = now();
  if (!next_beat_) {
    next_beat_ = first_beat_at_or_after(t_now);
    return;
  }
  float c = *next_beat_;
  for (int emitted = 0; c <= t_now + kHalfHop && emitted < 4; ++emitted) {
    const float strength = manual_ ? 1.0f : std::max(decayed_confidence(), 0.2f);
    beats_.push_back({beat_counter_++, c, strength});
    if (beats_.size() > 4) beats_.pop_front();
    // The lower bound keeps the loop moving forward even with a tiny interval.
    c += std::max(interval_, 0.1f);
  }
  next_beat_ = c;
}

// Values that are not finite fall back to defaults and the others are clamped. The phase limit of
// 1.5 s is one beat at 40 BPM, the slowest manual tempo.
void LiveTempoTracker::apply_controls(const document::BeatSettings& settings) {
  const float bpm = std::isfinite(settings.bpm) ? clampf(settings.bpm, 40, 300) : 120.0f;
  const float phase = std::isfinite(settings.phase_secs) ? positive_mod(clampf(settings.phase_secs, 0, 1.5f), 60.0f / bpm) : 0.0f;
  hold_secs_ = std::isfinite(settings.hold_secs) ? clampf(settings.hold_secs, 0, 12) : 1.75f;
  change_confirm_secs_ = std::isfinite(settings.change_confirm_secs) ? clampf(settings.change_confirm_secs, 0, 6) : 0.0f;
  const bool manual = settings.tempo_mode == document::TempoMode::Manual;
  const bool same_mode = manual == manual_;
  const bool bpm_changed = bpm != manual_bpm_, phase_changed = phase != manual_phase_;
  manual_bpm_ = bpm;
  manual_phase_ = phase;
  // Automatic mode that stays automatic keeps its tempo, and unchanged manual settings keep the
  // running grid, so the same settings can be applied repeatedly.
  if (same_mode && !manual) return;
  if (same_mode && manual && !bpm_changed && !phase_changed) return;
  manual_ = manual;
  // history_ survives the switch, so a return to automatic mode can estimate at once from the
  // frames already there.
  clear_tempo();
  hidden_after_reset_ = false;
  reestimate();
}

// Nothing is reported while the grid is off, before a tempo exists, or between a reset and the
// next lock. In automatic mode the lock also reads as false once the silence outlasts the hold.
std::optional<LiveTempoEstimate> LiveTempoTracker::snapshot(bool grid_enabled) const {
  if (!grid_enabled || (hidden_after_reset_ && !locked_) || !tempo_) return std::nullopt;
  LiveTempoEstimate e;
  e.bpm = *tempo_;
  e.confidence = manual_ ? 1.0f : decayed_confidence();
  e.interval_secs = interval_;
  e.phase_secs = anchor_;
  e.locked = manual_ ? locked_ : locked_ && since_hop(activity_hop_) <= hold_secs_;
  return e;
}

std::vector<LiveAudioBeat> LiveTempoTracker::recent_beats() const {
  std::vector<LiveAudioBeat> out;
  const float t_now = now();
  // Times become ages. A beat can be emitted up to half a hop before its time, so a negative age
  // is raised to 0.
  for (auto it = beats_.rbegin(); it != beats_.rend(); ++it) out.push_back({it->index, std::max(t_now - it->time, 0.0f), it->strength});
  return out;
}

}  // namespace qv::audio
