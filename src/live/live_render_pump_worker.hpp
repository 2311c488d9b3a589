// The thread of one armed Live run: it holds the worker gate, paces frames on the cadence
// grid, renders each through the stack's render path, hands it to native presentation,
// publishes it to the page and, however it ends, announces "live-render-pump-stopped".
#pragma once

#include <memory>
#include <string>

#include "live/live_render_pump_runtime.hpp"
#include "utils/result.hpp"

namespace qv {

class AppHandle;

struct LiveRenderPumpWorkerInputs {
  std::shared_ptr<PreparedLiveRenderPumpRun> prepared;
  std::shared_ptr<LiveRenderPumpDrainRecord> drain;
  std::shared_ptr<LiveRenderPumpStartupSlot> startup;
};

// Linux keeps 15 bytes of a thread's name: "qv-live-" and the run id's last digits.
std::string live_render_pump_thread_name(std::uint64_t run_id);

// Starts the worker thread; the state keeps it and joins it. Fails with the system's text.
Status<> spawn_live_render_pump_worker(LiveRenderPumpRuntimeState& state, AppHandle& app,
                                       LiveRenderPumpWorkerInputs inputs);

// Emits "live-render-pump-stopped" with the run's status, its last frame and the error.
void emit_live_render_pump_stopped(AppHandle& app, LiveRenderPumpRun& run, const LiveRenderPumpStatus& status,
                                   std::optional<std::string> error);

}  // namespace qv
