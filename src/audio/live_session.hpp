// The live audio session: at most one running capture, started, steered and stopped by the
// live audio commands. Starts and stops take the lifecycle lock, then the session lock; a
// worker is joined outside the session lock, so frame reads go on while a stop waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/live_capture.hpp"
#include "json/value.hpp"
#include "utils/flagged_thread.hpp"

namespace qv::audio {

// Revisioned controls: a request applies only with the session's token and a revision above
// the last one applied.
struct LiveControlGate {
  std::string session_token;
  std::uint64_t last_revision = 0;
  bool admit(const std::string& token, std::uint64_t revision);
};

struct LiveAudioSession {
  std::shared_ptr<LiveCaptureCommands> commands;
  std::shared_ptr<LiveCaptureShared> shared;
  FlaggedThread worker;
  LiveControlGate tempo_grid_gate, beat_controls_gate, input_levels_gate, file_transport_gate;
  ~LiveAudioSession();  // stops and joins the worker
};

class LiveAudioState {
 public:
  std::mutex lifecycle_lock;
  std::mutex session_lock;
  std::unique_ptr<LiveAudioSession> session;
  // Capture threads whose start timed out, told to stop: joined at the next start and at exit
  // (under the lifecycle lock).
  std::vector<FlaggedThread> late_starts;
  ~LiveAudioState();  // joins them
};

// Waits up to `wait` for the capture threads whose start timed out, then joins them regardless
// (logged): a thread stuck in its device outlives the wait but never the editor.
void join_late_live_audio_starts(LiveAudioState& state, std::chrono::steady_clock::duration wait);

// What tests make a start do: `before_capture` runs on the capture thread before it opens any
// device (so a start can be held past its limit), `start_limit` replaces the 5 s limit.
struct LiveAudioStartFaults {
  std::function<void()> before_capture;
  std::optional<std::chrono::milliseconds> start_limit;
};
LiveAudioStartFaults& live_audio_start_faults();

struct LiveAudioStart {
  std::vector<LiveDeviceInput> inputs;
  std::vector<FileInput> files;
  std::string session_token;
  bool tempo_grid_enabled = false;
  LiveBeatControls controls;
};

Result<std::vector<LiveDeviceInput>> live_device_inputs_from_value(const json::Value& v);
Result<std::vector<LiveInputLevel>> live_input_levels_from_value(const json::Value& v);
Result<LiveBeatControls> live_beat_controls_from_value(const json::Value& v);

Status<> start_live_audio(LiveAudioState& state, LiveAudioStart start, LiveFrameSink sink);
void stop_live_audio(LiveAudioState& state, const std::optional<std::string>& token);
Result<bool> set_live_audio_input_levels(LiveAudioState& state, const std::string& token, std::uint64_t revision,
                                         std::vector<LiveInputLevel> levels);
Result<bool> set_live_audio_file_transport(LiveAudioState& state, const std::string& token, std::uint64_t revision,
                                           double time_secs, bool playing);
bool set_live_audio_tempo_grid_enabled(LiveAudioState& state, const std::string& token, std::uint64_t revision,
                                       bool enabled);
Result<bool> set_live_audio_beat_controls(LiveAudioState& state, const std::string& token, std::uint64_t revision,
                                          const LiveBeatControls& controls);
Status<> set_live_audio_monitor_playback(LiveAudioState& state, bool enabled);
LiveAudioFrame get_live_audio_frame(LiveAudioState& state);

// The running capture of that token, for the live render pump; none when another or no
// session runs. `active` is false once the capture stopped or failed.
struct LiveCaptureLookup {
  std::shared_ptr<LiveCaptureShared> shared;
  bool active = false;
};
std::optional<LiveCaptureLookup> find_live_capture(LiveAudioState& state, const std::string& token);

// Takes: the recording goes into `folder` under "recorded-take-<ms>.wav".
Status<> start_live_audio_take(LiveAudioState& state, const std::string& folder, double start_timeline_sec);
// The file is written after the session lock is released.
Result<std::optional<FinishedTake>> finish_live_audio_take(LiveAudioState& state);
void cancel_live_audio_take(LiveAudioState& state);

// All zero without a session. Configuring waits for the counters' writers, then switches the
// diagnostics on from zero or off with the last values kept.
LiveAudioPerformanceSnapshot get_live_audio_performance_snapshot(LiveAudioState& state);
LiveAudioPerformanceSnapshot configure_live_audio_performance(LiveAudioState& state, bool enabled);

}  // namespace qv::audio
