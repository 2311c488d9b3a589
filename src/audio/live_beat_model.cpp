/*
 * Turns recent seconds of live mix into beat times on a thread of its own, and judges whether such
 * beats are regular enough to yield a tempo. A request goes through `pending_` to the thread's
 * loop, which builds a spectrogram, runs the shared inference and beat tracking, and leaves the
 * answer in `result_` until it is taken. `busy_` is raised by the requester and lowered by the
 * thread after the answer is stored, so one request at most is in flight. The session stays in the
 * loop and serves later requests.
 */
#include "audio/live_beat_model.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "audio/beat_model.hpp"
#include "audio/beat_spectrogram.hpp"
#include "audio/beat_tracking.hpp"

namespace qv::audio {
namespace {

constexpr std::size_t kLiveBeatMinFrames = 10;

// The live texts of the shared inference's failures.
std::string live_inference_error(const std::string& e) {
  static constexpr std::string_view kFailed = "Beat inference failed: ";
  if (e.starts_with(kFailed)) return "Live beat inference failed: " + e.substr(kFailed.size());
  if (e == "Beat model returned invalid predictions") return "Invalid live beat predictions";
  return e;
}

// Needs at least one value. An even count gives the mean of the middle two: 0.48, 0.50, 0.52 and
// 0.60 give 0.51.
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

bool live_spectrogram_changes(std::span<const float> values) {
  const std::size_t n = values.size() / kBeatMelBands;
  if (n < kLiveBeatMinFrames) return false;
  int active = 0;
  // Skips the first three frames and the last four. Ten frames leave f = 3, 4 and 5, just the
  // three pairs needed, so a shorter input could never pass.
  for (std::size_t f = 3; f + 5 <= n && active < 3; ++f) {
    float change = 0;
    for (std::size_t b = 0; b < kBeatMelBands; ++b)
      change += std::fabs(values[(f + 1) * kBeatMelBands + b] - values[f * kBeatMelBands + b]);
    if (change / kBeatMelBands > 0.02f) ++active;
  }
  return active >= 3;
}

LiveBeatResult answer_live_beat_request(std::shared_ptr<inference::Session>& session, const std::filesystem::path& model,
                                        const LiveBeatRequest& request) {
  // The category and end time are echoed so that the taker can tell an answer to outdated settings
  // and place the beats in the stream.
  LiveBeatResult result{request.category, std::nullopt, {}, request.end_time_secs};
  if (!session) {
    auto loaded = load_beat_model_session(model, kLiveBeatModelSha256, 1);
    if (!loaded.ok()) {
      result.error = loaded.error();
      return result;
    }
    session = std::move(*loaded);
  }
  BeatSpectrogram spectrogram(44'100);
  spectrogram.push(request.samples);
  const BeatSpectrogramOutput out = std::move(spectrogram).finish();
  if (out.peak < 0.000001f || !live_spectrogram_changes(out.values)) return result;
  // Twelve seconds are one chunk: the shared inference pads it by six frames at each end.
  static const std::atomic<bool> kNeverCancelled{false};
  auto activations = infer_beat_activations(*session, out.values, kNeverCancelled, nullptr);
  if (!activations.ok()) {
    result.error = live_inference_error(activations.error());
    return result;
  }
  const double d = out.duration_secs;
  BeatTrackingResult tracked = track_beats(*activations, request.category, std::max(d - 0.2, 0.0));
  // Tracked times count from the first sample. With 12 s ending at stream time 20, a beat at 11.5
  // moves by 8 to 19.5.
  for (AudioBeat& b : tracked.beats) b.time += request.end_time_secs - d;
  result.beats = std::move(tracked.beats);
  return result;
}

LiveBeatModel::LiveBeatModel(std::filesystem::path model_path) : model_path_(std::move(model_path)) {
  thread_ = std::thread([this] {
    // Linux keeps 15 bytes of a name and refuses a longer one, leaving the creator's.
    pthread_setname_np(pthread_self(), "live-beat-conte");
    run();
  });
}

LiveBeatModel::~LiveBeatModel() {
  {
    // Set under the queue's lock, or the thread could test `closed_`, miss the wake-up and sleep
    // on while the destructor waits in join.
    std::lock_guard lock(queue_lock_);
    closed_ = true;
  }
  queue_wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LiveBeatModel::try_request(LiveBeatRequest request) {
  // Claims the worker in one atomic step. The claim lasts until run() has stored the answer; a
  // closed queue gives it back here.
  if (busy_.exchange(true)) return false;
  {
    std::lock_guard lock(queue_lock_);
    if (closed_) {
      busy_ = false;
      return false;
    }
    pending_ = std::move(request);
  }
  queue_wake_.notify_one();
  return true;
}

std::optional<LiveBeatResult> LiveBeatModel::take_result() {
  std::lock_guard lock(result_lock_);
  return std::exchange(result_, std::nullopt);
}

void LiveBeatModel::run() {
  std::shared_ptr<inference::Session> session;  // loaded at the first request, dropped with the thread
  for (;;) {
    LiveBeatRequest request;
    {
      std::unique_lock lock(queue_lock_);
      queue_wake_.wait(lock, [&] { return closed_ || pending_; });
      // Closing wins over a waiting request, which is dropped. An inference already running is
      // finished first.
      if (closed_) return;
      request = std::move(*pending_);
      pending_.reset();
    }
    // Runs with neither lock held, so callers of try_request() and take_result() do not wait for
    // the inference.
    LiveBeatResult result = answer_live_beat_request(session, model_path_, request);
    {
      std::lock_guard lock(result_lock_);
      result_ = std::move(result);
    }
    // Cleared after the slot is written: a worker that sees it clear also sees the answer.
    busy_.store(false, std::memory_order_release);
  }
}

std::optional<ModelTempo> accept_live_model_beats(std::span<const AudioBeat> beats, double end_time_secs,
                                                  double analysed_end, std::optional<float> tracker_bpm) {
  // The request may end at most 50 ms after the analysed audio and at most 2 s before it.
  if (end_time_secs > analysed_end + 0.05 || analysed_end - end_time_secs > 2.0) return std::nullopt;
  const std::span<const AudioBeat> used = beats.last(std::min<std::size_t>(beats.size(), 7));
  if (used.size() < 3) return std::nullopt;
  float confidence = 0;
  for (const AudioBeat& b : used) {
    if (!std::isfinite(b.time) || !std::isfinite(b.strength) || b.strength < 0 || b.strength > 1) return std::nullopt;
    confidence += b.strength;
  }
  confidence /= static_cast<float>(used.size());
  for (std::size_t i = 1; i < used.size(); ++i) {
    const double gap = used[i].time - used[i - 1].time;
    if (!std::isfinite(gap) || gap <= 0) return std::nullopt;
  }
  std::vector<double> estimates;
  // Every pair gives an estimate, so one jittery beat sways the median little. Beats at 0, 0.5 and
  // 1.02 give 0.5, 0.51 and 0.52, hence 0.51, and both gaps lie within 10 ms of it.
  for (std::size_t i = 0; i < used.size(); ++i)
    for (std::size_t j = i + 1; j < used.size(); ++j)
      estimates.push_back((used[j].time - used[i].time) / static_cast<double>(j - i));
  const double interval = median_of(std::move(estimates));
  if (interval < 0.199999999 || interval > 1.500000001) return std::nullopt;
  for (std::size_t i = 1; i < used.size(); ++i)
    if (std::fabs(used[i].time - used[i - 1].time - interval) > 0.040000001) return std::nullopt;
  const double newest = used.back().time;
  if (newest > end_time_secs + 0.000000001 || newest > analysed_end || analysed_end - newest > 2.5 * interval)
    return std::nullopt;
  if (confidence < 0.55f) return std::nullopt;
  // An interval of 0.5 s is 120 BPM, so a tracker between about 115.2 and 124.8 agrees; one at
  // half or double the tempo does not.
  const bool agrees = tracker_bpm && std::fabs(*tracker_bpm / (60.0 / interval) - 1) <= 0.04;
  const bool all_confident = std::all_of(used.begin(), used.end(), [](const AudioBeat& b) { return b.strength >= 0.55f; });
  if (!agrees && !all_confident) return std::nullopt;
  // The range test above lets through a hair beyond 0.2 and 1.5, which the clamp takes off.
  return ModelTempo{std::clamp(interval, 0.2, 1.5), newest, confidence};
}

}  // namespace qv::audio
