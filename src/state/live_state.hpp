// Managed state of live work: audio analysis and timeline audio, live audio,
// and the live render pump.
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


struct LiveRenderPumpRun {
  std::uint64_t run_id = 0;
  bool stopped = false;
  std::string stop_reason;
};

struct LiveRenderPumpRuns {
  std::optional<std::uint64_t> active_run;
  std::map<std::uint64_t, LiveRenderPumpRun> runs;
  std::vector<LiveRenderPumpRun> finished;
};

class LiveRenderPumpRuntimeState {
 public:
  Guarded<LiveRenderPumpRuns> runs{"LiveRenderPumpRuntimeState poisoned"};
  std::shared_ptr<std::atomic<std::uint64_t>> next_run_id = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> presented_sequence = std::make_shared<std::atomic<std::uint64_t>>(0);
};
// Stops every run (reason "superseded"); runs still to drain move to the finished history.
void drain_live_render_pump_in_background(LiveRenderPumpRuntimeState& state);

// The shared playback pump's run counter; a page reload advances it.
std::atomic<std::uint64_t>& shared_playback_run_counter();

// Next value of a generation or sequence counter: increases by one and wraps to 1, never 0.
inline std::uint64_t next_generation(std::uint64_t g) { return g == UINT64_MAX ? 1 : g + 1; }

}  // namespace qv
