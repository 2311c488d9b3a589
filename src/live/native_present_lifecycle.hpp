// Native presentation switched on and off in the editor's window. Requests are numbered as
// they arrive and applied on the main thread in order; one that a newer request overtook is
// skipped, or undone when it had already switched presentation on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"
#include "utils/result.hpp"

namespace qv {

// The number of a new request; fails once the numbers are used up.
Result<std::uint64_t> next_native_present_intent();
// On the main thread: lays the window's native canvas, begins a session and starts the
// presentation worker bound to it (nothing is rebuilt while a session exists), or takes it all
// down. A failed enable leaves presentation off.
Status<> apply_native_present_intent(AppHandle& app, std::string_view window, bool enabled, std::uint64_t intent);
// On the main thread (or once the event loop has ended): the session ends, the worker is
// joined, the epoch advances and the canvas is taken away.
void disable_native_presentation(AppHandle* app);
// On the main thread: the health object the page polls to decide whether to trust the native
// canvas. Locks are tried, never waited for; what could not be read is reported busy.
std::string probe_native_present_health_json();
// On the main thread: the full report of the diagnostics command, with the counters, the
// drain proof of the last clear, the window and the canvas.
std::string probe_native_present_diagnostics_json(AppHandle& app);
// The lifecycle object: session, epoch, initialized, revealed, presentSequence, handoffNonce.
std::string native_present_lifecycle_json();

}  // namespace qv
