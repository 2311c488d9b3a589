// The beat model for live input, on its own "live-beat-context" thread so that inference never
// holds up the capture worker's 10 ms turns. The worker hands it the newest seconds of the mix
// through a one-slot queue and reads answers from a result slot that always holds the newest;
// a busy flag makes the worker skip a request while the previous one is still being answered,
// so requests never pile up behind a slow inference.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/analysis_results.hpp"
#include "document/audio.hpp"

namespace qv::inference {
class Session;
}

namespace qv::audio {

inline constexpr std::size_t kLiveBeatHistorySamples = 529'200;  // 12 s at 44,100 Hz
inline constexpr std::uint64_t kFirstLiveBeatRequest = 132'300;  // after 3 s of mix
inline constexpr std::uint64_t kLiveBeatRequestInterval = 44'100;

struct LiveBeatRequest {
  std::vector<float> samples;  // mono, 44,100 Hz, oldest first
  double end_time_secs = 0;    // stream time of the last sample
  document::MusicCategory category = document::MusicCategory::Auto;
};

struct LiveBeatResult {
  document::MusicCategory category = document::MusicCategory::Auto;
  std::optional<std::string> error;
  std::vector<AudioBeat> beats;  // stream seconds
  double end_time_secs = 0;
};

// The spectrogram changes enough somewhere between its edge frames to be worth the model: at
// least three neighbouring frame pairs whose mean band change is above 0.02.
bool live_spectrogram_changes(std::span<const float> values);

// One request: the session is loaded into `session` when it is empty (a failure is the
// answer, and the next request tries again). Constant or silent audio answers no beats
// without running the model.
LiveBeatResult answer_live_beat_request(std::shared_ptr<inference::Session>& session, const std::filesystem::path& model,
                                        const LiveBeatRequest& request);

class LiveBeatModel {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  explicit LiveBeatModel(std::filesystem::path model_path);
  ~LiveBeatModel();  // stops and joins the thread
  LiveBeatModel(const LiveBeatModel&) = delete;
  LiveBeatModel& operator=(const LiveBeatModel&) = delete;

  // False, and nothing sent, while the previous request is still being answered.
  bool try_request(LiveBeatRequest request);
  std::optional<LiveBeatResult> take_result();

 private:
  void run();
  std::filesystem::path model_path_;
  std::mutex queue_lock_;
  std::condition_variable queue_wake_;
  std::optional<LiveBeatRequest> pending_;
  bool closed_ = false;
  std::atomic<bool> busy_{false};
  std::mutex result_lock_;
  std::optional<LiveBeatResult> result_;
  std::thread thread_;
};

// What the model's beats say about the tempo, once they pass the checks that keep a stale,
// irregular or doubtful answer away from the tracker: an interval from 0.2 to 1.5 s that every
// gap keeps to within 40 ms, a newest beat no later than the analysed audio and not too long
// ago, a mean confidence of at least 0.55, and agreement with the tracker's own tempo unless
// every beat is confident. `analysed_end` is the end of the newest analysed window.
struct ModelTempo {
  double interval = 0;
  double newest_beat = 0;
  float confidence = 0;
};
std::optional<ModelTempo> accept_live_model_beats(std::span<const AudioBeat> beats, double end_time_secs,
                                                  double analysed_end, std::optional<float> tracker_bpm);

}  // namespace qv::audio
