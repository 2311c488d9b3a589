// The one consumer of the native hand-off while presentation is on: a thread that takes the
// newest frame and viewport, checks their identity, composes the picture and hands it to the
// window's native canvas. It never reports back to a producer: the lifecycle record and the
// counters say what happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "host/native_canvas.hpp"
#include "utils/result.hpp"

namespace qv {

struct NativePresentCounters {
  std::uint64_t presented = 0;   // composed and handed to the canvas
  std::uint64_t rejected = 0;    // identity no longer current when the worker reached it
  std::uint64_t abandoned = 0;   // its producer gave the frame up, or never finished it
  std::uint64_t failed = 0;      // composing threw, or the present could not be recorded
  std::uint64_t viewports = 0;   // viewports applied
  std::uint64_t displaced = 0;   // replaced in the mailbox before the worker took them
};

// How long a Live frame's producer may take between hand-off and publication before the worker
// gives the frame up.
inline constexpr std::chrono::seconds kNativePresentTicketWait{1};

// Publishes the presenter bound to `session` and starts its worker ("qv-native-pres"). A worker
// already running is stopped first.
Status<> start_native_present_worker(std::uint64_t session, std::shared_ptr<NativeCanvas> canvas);
// The presenter stops taking frames, then the worker is joined (a long wait, logged when it
// runs over). Nothing happens when no worker runs.
void stop_native_present_worker();
bool native_present_worker_running();
// What the presenter knows of its canvas, for health reports. Every lock is tried, none waited
// for: one held elsewhere makes the answer busy. On the main thread (the canvas is asked
// whether it is on screen).
struct NativePresentLayerFacts {
  bool busy = false, known = false;
  bool attached = false, has_viewport = false;
  std::uint32_t retained_width = 0, retained_height = 0;
  std::uint32_t configured_width = 0, configured_height = 0;
};
NativePresentLayerFacts probe_native_present_layer();
// Logs the current worker's counters and its canvas's tally under `message` (nothing when no
// worker ran).
void log_native_present_stages(std::string_view message);
// The counters of the current worker (zero before any started); a new worker starts at zero.
NativePresentCounters native_present_counters();

}  // namespace qv
