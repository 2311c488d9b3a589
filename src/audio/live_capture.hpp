// The live capture worker of a live audio session: it opens the session's inputs, mixes them
// into one mono signal at 44,100 Hz paced by the clock, analyses it hop by hop and publishes
// frames. The command side talks to it only through `LiveCaptureShared`, a bounded command
// channel and the start-up answer; the input streams' callbacks only through their rings.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/analysis_results.hpp"
#include "audio/audio_inputs.hpp"
#include "audio/live_performance.hpp"
#include "audio/live_take.hpp"
#include "document/audio.hpp"

namespace qv::audio {

inline constexpr std::uint32_t kLiveSampleRate = 44'100;
inline constexpr std::size_t kMixBlockLimit = 4'410;  // 0.1 s: a late turn drops what lies beyond
inline constexpr std::size_t kInputRingCapacity = 88'200;
inline constexpr std::size_t kInputFifoLimit = 4'410;
inline constexpr const char* kSystemAudioId = "System audio";

// One producer (the stream's callback), one consumer (the worker), no lock. Positions count
// modulo twice the capacity so that full and empty differ.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);
  // Pushes what fits; answers how many were taken.
  std::size_t push(std::span<const float> samples);
  // Appends everything available.
  std::size_t drain_into(std::vector<float>& out);

 private:
  std::size_t used(std::size_t write, std::size_t read) const;
  std::vector<float> data_;
  std::atomic<std::size_t> write_{0}, read_{0};
};

// Exact over any stream length: positions are whole numbers, and one input sample of
// look-ahead is held back between blocks.
struct LinearResampler {
  std::uint64_t source_rate = 1, target_rate = kLiveSampleRate;
  std::uint64_t produced = 0, consumed = 0;
  float last_sample = 0;
  LinearResampler(std::uint64_t source, std::uint64_t target) : source_rate(source < 1 ? 1 : source), target_rate(target) {}
  void resample(std::span<const float> in, std::vector<float>& out);
};

// Interleaved float frames to mono: the mean of each whole frame, a value that is not finite
// counting as 0; a trailing part frame is ignored.
void downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels, std::vector<float>& out);

struct LiveInputLevel {
  std::string id;
  float gain = 0;
  bool muted = false;
};

struct LiveDeviceInput {
  std::string device_id;
  LiveInputLevel level;
};

struct LiveBeatControls {
  document::BeatSettings settings;
  document::MusicCategory category = document::MusicCategory::Auto;
};

// The controls the page streams, kept newest-only while the worker has not taken them: a
// burst of level or transport changes costs one slot each, never an ever-growing queue.
// Listen requests are few (each waits for its answer under the session lock) and capped.
class LiveCaptureCommands {
 public:
  using MonitorReply = std::function<void(std::optional<std::string> error)>;
  struct Pending {
    std::vector<LiveInputLevel> levels;  // newest first per id
    std::optional<std::pair<bool, double>> transport;
    std::optional<LiveBeatControls> beat_controls;
    std::deque<std::pair<bool, MonitorReply>> monitor;
  };
  static constexpr std::size_t kMaxPendingLevels = 64;
  static constexpr std::size_t kMaxPendingMonitor = 4;

  // False once the worker has gone.
  bool set_levels(std::vector<LiveInputLevel> levels);
  bool set_transport(bool playing, double time_secs);
  bool set_beat_controls(const LiveBeatControls& controls);
  bool set_monitor(bool enabled, MonitorReply reply);
  Pending take();
  void close();

 private:
  std::mutex mutex_;
  Pending pending_;
  bool closed_ = false;
};

struct LiveDeviceFormat {
  std::string device_label;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::string> sample_format;
};

struct LiveCaptureShared {
  LiveAudioPerformanceCounters performance;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::mutex latest_lock;
  std::optional<LiveAudioAnalysisFrame> latest_frame;
  std::mutex error_lock;
  std::optional<std::string> pending_error;
  std::mutex stop_lock;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> stream_failed{false};
  std::atomic<bool> tempo_grid_enabled{false};
  std::atomic<bool> monitor_playback_enabled{false};
  std::atomic<std::uint64_t> discontinuity_count{0};
  std::mutex format_lock;
  LiveDeviceFormat device_format;
  LiveTakeRecorder takes;
  // What the analysis has seen: samples a second of mix, for the session's own checks.
  std::atomic<std::uint64_t> mixed_samples{0};

  void request_stop();
  // A failed stream: the capture is marked failed and the error waits for delivery, once.
  void fail(std::string error);
  std::optional<std::string> take_error();
};

using LiveFrameSink = std::function<void(const LiveAudioFrame&)>;

struct LiveCaptureArgs {
  std::vector<LiveDeviceInput> devices;
  std::vector<FileInput> files;
  std::shared_ptr<LiveCaptureShared> shared;
  std::shared_ptr<LiveCaptureCommands> commands;
  LiveFrameSink sink;
  LiveBeatControls controls;
  // Exactly one call: no error once every stream has started, else the error.
  std::function<void(std::optional<std::string> error)> started;
  std::filesystem::path beat_model;  // the live beat model, loaded by the beat thread
};

// The body of the "live-audio-capture" thread; returns when `stop_requested` is seen.
void run_live_audio_capture(LiveCaptureArgs args);

}  // namespace qv::audio
