// The counters native presentation keeps while the page asks for them (capture on): mailbox
// events, each frame's outcome with its timings, viewport updates. Bound to one presenter
// identity (session, epoch); a new identity starts them afresh when capture is switched on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "render_context/render_perf.hpp"
#include "utils/result.hpp"

namespace qv {

enum class NativePresentOutcome : std::uint8_t { Presented = 0, Occluded = 1, Rejected = 2, Failed = 3 };
enum class NativeViewportDisposition : std::uint8_t {
  Applied = 0,
  Presented = 1,
  Occluded = 2,
  GeometryRejected = 3,
  PresentFailed = 4
};

bool native_present_capture_enabled();
// Every 60 Live outcomes (presented, occluded and failed viewports count too) the recorders log
// "native present worker summary", every 60 mailbox submissions "native present mailbox
// summary", at debug level under "quorvane::perf"; tests also see each summary here.
void observe_native_present_summaries(std::function<void(const PerfSummary&)> observer);
void note_native_present_mailbox_event(bool displaced);
// `live` marks frames of a Live run, counted again under the playback keys. `compose` and
// `show` are the two steps of a drawn frame (absent when they did not run).
void note_native_present_outcome(NativePresentOutcome outcome, bool live,
                                 std::optional<std::chrono::steady_clock::duration> compose,
                                 std::optional<std::chrono::steady_clock::duration> show);
void note_native_viewport_disposition(NativeViewportDisposition disposition);
// Capture on or off; with `reset`, or when switched on for another identity, the counters
// start again bound to the current one.
void configure_native_present_capture(bool enabled, bool reset, std::uint64_t session, std::uint64_t epoch);
// The counters as the diagnostics' "performance" object.
std::string native_present_performance_json();

// The proof of the last clear that drained before it: kept until the next session, disable or
// clear; "lastCompleted" of the diagnostics.
void retain_native_present_drain_proof(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce);
void forget_native_present_drain_proof();
std::string native_present_drain_proof_json();

}  // namespace qv
