// Managed state of live work: audio analysis and timeline audio, live audio,
// the realtime output window and the live performance clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/activity_guard.hpp"
#include "state/timeline_audio.hpp"
#include "utils/guarded.hpp"

namespace qv {

class AppHandle;

struct AudioAnalyses {
  std::map<std::string, std::string> by_path;  // audio file path -> analysis (JSON text)
};

class AudioAnalysisStore {
 public:
  Guarded<AudioAnalyses> analyses{"audio analysis store poisoned"};
  Guarded<std::vector<std::string>> running{"audio analysis jobs poisoned"};
};

enum class LiveAudioLifecycle { Idle, Starting, Running, Stopping };

struct LiveAudioSlot {
  std::optional<std::string> session_id;
  LiveAudioLifecycle lifecycle = LiveAudioLifecycle::Idle;
};

class LiveAudioState {
 public:
  Guarded<LiveAudioSlot> slot{"live audio state poisoned"};
};

struct CanvasOutputSession {
  bool active = false;
  std::optional<std::string> presented_document;
  std::uint64_t session_generation = 0;
  std::uint64_t telemetry_generation = 0;
  std::uint64_t frame_sequence = 0;
  std::vector<std::uint64_t> queued_frames;
  std::optional<AppNapGuard> activity;
};

class RealtimeOutputState {
 public:
  std::atomic<bool> enabled{false};
  Guarded<CanvasOutputSession> session{"realtime output state poisoned"};
};
std::shared_ptr<RealtimeOutputState> create_realtime_output_state();
// Switches the output off and resets its session; returns whether the session was active.
bool disable_realtime_output(RealtimeOutputState& state);
// Announces "quorvane:realtime-output-state" to the main window.
void emit_realtime_output_state(AppHandle& app, bool enabled);

struct LiveClockSlot {
  std::uint64_t generation = 0;
  std::optional<double> target_fps;
  bool pulse_running = false;
  std::optional<AppNapGuard> activity;
};

class LivePerformanceClockState {
 public:
  std::shared_ptr<std::atomic<std::uint64_t>> published_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  Guarded<LiveClockSlot> slot{"live performance clock state poisoned"};
};
// Advances the clock generation (wrapping to 1, never 0), stops the pulse, ends its activity.
void stop_live_performance_clock_task(LivePerformanceClockState& state);

// The shared playback pump's run counter; a page reload advances it.
std::atomic<std::uint64_t>& shared_playback_run_counter();

// Next value of a generation or sequence counter: increases by one and wraps to 1, never 0.
inline std::uint64_t next_generation(std::uint64_t g) { return g == UINT64_MAX ? 1 : g + 1; }

enum class PageLoadEvent { Started, Finished };
// Page-load teardown of live outputs: the editor page stops the live clock; the output page
// with Canvas Output active forgets its presented document and fails pending telemetry.
void release_live_outputs_of_window(AppHandle& app, std::string_view label, PageLoadEvent event);

}  // namespace qv
