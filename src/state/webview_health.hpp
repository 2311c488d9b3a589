// Detects a dead or hung editor page: a numbered liveness ping after each focus gain, and a
// reload when neither the ping nor its repetition is acknowledged in time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace qv {

class AppHandle;

class WebviewHealth {
 public:
  std::atomic<std::uint64_t> last_ping_nonce{0};
  std::atomic<std::uint64_t> acknowledged_nonce{0};
  std::atomic<bool> page_responsive{false};
  std::atomic<bool> probe_in_flight{false};
};

struct LivenessTimings {
  std::chrono::milliseconds first_wait{2500};
  std::chrono::milliseconds second_wait{1500};
};

// Pings the page and, when neither the ping nor its repetition is acknowledged in time, calls
// on_silent from the watchdog's own thread. Starts nothing (returns false) while another probe
// runs or before the page first answered. `health` must live for the process, as the
// registered state does.
bool probe_page(AppHandle& app, WebviewHealth& health, LivenessTimings timings, std::function<void()> on_silent);

// Called when the editor window gains focus: a silent page is reloaded. Returns at once.
void start_liveness_probe(AppHandle& app, WebviewHealth& health, LivenessTimings timings = {});

// Raises the acknowledged nonce (never lowers it) and enables probing.
void acknowledge_liveness(WebviewHealth& health, std::uint64_t nonce);

}  // namespace qv
