// The Live render pump's runs: who is current, every run not yet finalized, the status the
// page reads and the small operations that stop, drain and finalize runs. Commands, the
// worker and the window clean-up share it.
//
// Lock order: registry, then first, then a run's status lock. A run's finalize lock is taken
// with the registry released; under it the run's other locks are taken one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/live_audio_program.hpp"
#include "audio/live_capture.hpp"
#include "document/render_animation.hpp"
#include "document/stack_item.hpp"
#include "json/value.hpp"
#include "state/live_render_pump_records.hpp"

namespace qv {

class AppHandle;

struct LiveRenderPumpTransport {
  enum class Kind : std::uint8_t { WindowsSharedBuffer, NativePresent } kind = Kind::NativePresent;
  std::string document_generation;  // WindowsSharedBuffer
  std::uint64_t session = 0, epoch = 0, handoff_nonce = 0;  // NativePresent
};

struct LiveRenderPumpStatusCell {
  std::mutex lock;
  LiveRenderPumpStatus status;
};

struct LiveRenderPumpStatusHandle {
  std::shared_ptr<std::atomic<std::uint64_t>> token;  // the current run's id, 0 when none
  std::shared_ptr<LiveRenderPumpStatusCell> status;
  std::uint64_t run_id = 0;
};

// Raised once, never lowered; cuts the worker's cadence wait short.
struct LiveRenderPumpStopSignal {
  std::mutex lock;
  std::condition_variable changed;
  bool raised = false;
};

// Set by the worker as one of its last steps.
struct LiveRenderPumpDrainRecord {
  std::mutex lock;
  std::condition_variable changed;
  bool drained = false;
};
using LiveRenderPumpDrainRecords = std::vector<std::shared_ptr<LiveRenderPumpDrainRecord>>;

// What the worker tells the arming side: the first report stays.
struct LiveRenderPumpStartupSlot {
  enum class State : std::uint8_t { Pending, Started, EndedBeforeStart, Failed };
  std::mutex lock;
  std::condition_variable changed;
  State state = State::Pending;
  std::string error;  // Failed
};

struct LiveRenderPumpPublishedSlot {
  bool outstanding = false;
  std::uint64_t outstanding_sequence = 0;
  std::optional<LiveRenderPumpFrame> last;
  bool closed = false;
};

struct LiveRenderPumpAudioOverrides {
  // (target id, parameter path) -> a number, or the text of a picker's choice
  std::map<std::pair<std::string, std::string>, json::Value> values;
  std::uint64_t revision = 0;
};

using LiveRenderPumpItems = std::shared_ptr<const std::vector<document::StackItem>>;

struct LiveRenderPumpRun {
  LiveRenderPumpTransport transport;
  LiveRenderPumpStatusHandle handle;
  std::atomic<std::uint64_t> published_sequence{0};
  std::atomic<std::uint64_t> settled_sequence{0};
  std::mutex finalize_lock;  // serialises settle and finalize
  std::mutex worker_lock;
  bool worker_running = false;
  std::mutex published_lock;
  LiveRenderPumpPublishedSlot published;
  LiveRenderPumpStopSignal stop;
  std::mutex drain_lock;
  std::shared_ptr<LiveRenderPumpDrainRecord> drain;  // absent until a worker is started
  std::mutex audio_lock;
  std::optional<LiveRenderPumpAudioOverrides> audio_overrides;
  std::mutex parameters_lock;
  std::uint64_t parameter_revision = 0;
  LiveRenderPumpItems items;
  std::atomic<bool> finalized{false};

  ~LiveRenderPumpRun() {
    std::lock_guard l(worker_lock);
    worker_running = false;
  }
};

// What a successful prepare leaves for the worker.
struct PreparedLiveRenderPumpRun {
  document::RenderAnimationProject project;
  std::vector<document::StackItem> items;
  std::optional<std::string> windows_document_generation;
  float scale = 1;
  double start_time_seconds = 0;
  double target_fps = 60;
  bool temporal_preroll = false;
  std::optional<std::chrono::steady_clock::time_point> anchor;  // set by arm when it continues
  std::shared_ptr<LiveRenderPumpRun> run;
  std::uint64_t canvas_generation = 0;
  bool display_p3 = false;
  // The live audio program the worker evaluates each frame, and the capture it reads (set by arm).
  std::optional<std::vector<audio::NativeLiveAudioBinding>> live_audio_program;
  std::shared_ptr<audio::LiveCaptureShared> capture;
  // Called on the worker as each slot's render begins, before its inputs are sampled, with the
  // slot and its deadline: a test's seam that times the start and slows chosen renders down
  // (its time counts as the render's). Never set by the commands.
  std::function<void(std::uint64_t slot, std::chrono::steady_clock::time_point deadline)> on_frame_render;
};

class LiveRenderPumpRuntimeState {
 public:
  LiveRenderPumpRuntimeState() = default;
  // Stops every run and joins the pump's threads (bounded, logged waits).
  ~LiveRenderPumpRuntimeState();
  LiveRenderPumpRuntimeState(const LiveRenderPumpRuntimeState&) = delete;
  LiveRenderPumpRuntimeState& operator=(const LiveRenderPumpRuntimeState&) = delete;

  std::shared_ptr<std::atomic<std::uint64_t>> token = std::make_shared<std::atomic<std::uint64_t>>(0);

  std::mutex first_lock;
  std::uint64_t next_run_id = 1;
  std::optional<LiveRenderPumpStatusHandle> active;

  // Held by a worker while its frame loop runs: two runs never render at once.
  std::shared_ptr<std::timed_mutex> worker_gate = std::make_shared<std::timed_mutex>();

  std::mutex registry_lock;
  std::shared_ptr<PreparedLiveRenderPumpRun> active_slot;
  // Called by prepare between registering its run and its last identity check, with no lock
  // held: a test's seam that changes the presentation session there. Never set by the commands.
  std::function<void()> before_final_identity_check;
  std::deque<std::uint64_t> finalized_history;  // the 8 newest finalized ids
  std::unordered_map<std::uint64_t, std::shared_ptr<LiveRenderPumpRun>> runs;

  // Every thread the pump starts is kept here and joined: finished ones when the next one
  // starts, the rest at shut-down.
  // `started` carries the thread's system id once it runs, for the diagnostics that list it.
  struct ThreadMarks {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> system_id = std::make_shared<std::atomic<int>>(0);
  };
  void adopt_thread(std::thread thread, ThreadMarks marks);
  // Joins the threads that have finished; with a deadline also waits for the others until it,
  // logging those that outlive it, and then joins them regardless.
  void join_threads(std::optional<std::chrono::steady_clock::duration> wait_for_running);
  std::size_t thread_count();
  // The system ids of the pump threads not yet joined (0 for one that has not started yet).
  std::vector<int> thread_ids();

 private:
  struct OwnedThread {
    std::thread thread;
    ThreadMarks marks;
  };
  std::mutex threads_lock_;
  std::vector<OwnedThread> threads_;
};

constexpr std::size_t kLiveRenderPumpFinalizedHistory = 8;

bool mark_live_render_pump_run_stopped(const LiveRenderPumpStatusHandle& handle, LiveRenderPumpStopReason reason);
void mark_active_live_render_pump_run_stopped(LiveRenderPumpRuntimeState& state, std::optional<std::uint64_t> match,
                                              LiveRenderPumpStopReason reason);
std::optional<LiveRenderPumpStatus> snapshot_live_render_pump_status(LiveRenderPumpRuntimeState& state);
LiveRenderPumpStatus copy_live_render_pump_status(const LiveRenderPumpRun& run);
std::optional<LiveRenderPumpFrame> snapshot_last_live_render_pump_frame(LiveRenderPumpRun& run);
// Current (the token holds its id) and in phase running, read under the status lock.
bool live_render_pump_run_is_live(const LiveRenderPumpRun& run);
bool is_live_render_pump_run_drained(LiveRenderPumpRun& run);
void prune_finalized_live_render_pump_runs(LiveRenderPumpRuntimeState& state);  // registry lock held
void raise_stop_signal(LiveRenderPumpStopSignal& signal);
void offer_live_render_pump_outcome(LiveRenderPumpStartupSlot& slot, LiveRenderPumpStartupSlot::State state,
                                    std::string error = {});
void mark_live_render_pump_drained(LiveRenderPumpDrainRecord& record);
// Waits until the record reports drained or the deadline passes; answers whether it drained.
bool wait_for_live_render_pump_drain(LiveRenderPumpDrainRecord& record, std::chrono::steady_clock::time_point deadline);

struct LiveRenderPumpStopped {
  LiveRenderPumpDrainRecords drains;
  std::shared_ptr<LiveRenderPumpRun> run;
};
LiveRenderPumpStopped stop_live_render_pump_run(LiveRenderPumpRuntimeState& state, std::optional<std::uint64_t> match);

struct LiveRenderPumpStoppedAll {
  std::vector<std::uint64_t> ids;
  LiveRenderPumpDrainRecords drains;
};
LiveRenderPumpStoppedAll stop_all_live_render_pump_runs(LiveRenderPumpRuntimeState& state);

bool finalize_live_render_pump_run(LiveRenderPumpRuntimeState& state, std::uint64_t run_id, AppHandle& app);

struct LiveRenderPumpRegistration {
  std::uint64_t run_id = 0;
  std::vector<std::uint64_t> superseded;
  LiveRenderPumpDrainRecords drains;
};
LiveRenderPumpRegistration register_live_render_pump_run(LiveRenderPumpRuntimeState& state,
                                                         std::shared_ptr<PreparedLiveRenderPumpRun> prepared,
                                                         LiveRenderPumpTransport transport);

// How long a drain waits for a run's worker before it gives up on it and logs it.
inline constexpr std::chrono::seconds kLiveRenderPumpDrainWait{10};

// Stops every run and joins every pump thread, waiting at most the drain wait for each before
// it logs it (the process's exit).
void shut_down_live_render_pump(LiveRenderPumpRuntimeState& state);

// Supersedes every run and finalizes them on a drain thread the state owns (window close,
// page reload, canvas cleared). Returns at once.
void drain_live_render_pump_in_background(LiveRenderPumpRuntimeState& state, AppHandle& app);

}  // namespace qv
