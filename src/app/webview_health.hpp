// Detects a dead or hung editor page: a numbered liveness ping after each focus gain, and a
// reload when neither the ping nor its repetition is acknowledged in time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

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

// Called when the editor window gains focus; returns at once (the watchdog runs on its own
// thread). `health` must live for the process, as the registered state does.
void start_liveness_probe(AppHandle& app, WebviewHealth& health, LivenessTimings timings = {});

// Raises the acknowledged nonce (never lowers it) and enables probing.
void acknowledge_liveness(WebviewHealth& health, std::uint64_t nonce);

}  // namespace qv
