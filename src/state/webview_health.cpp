/*
 * Checks whether the page still answers by sending a numbered ping and watching for its
 * acknowledgement from a detached thread. `acknowledge_liveness` records the answer in shared
 * atomics, which the thread reads after each wait. With the default timings, silence leads to a
 * reload after about 4 seconds.
 */
#include "state/webview_health.hpp"

#include <string>
#include <thread>

#include "host/app_handle.hpp"
#include "logging/logging.hpp"

namespace qv {

namespace {

// A larger acknowledged number also counts, since it proves the page answered a later ping.
bool acknowledged(const WebviewHealth& h, std::uint64_t nonce) { return h.acknowledged_nonce.load() >= nonce; }

void ping(AppHandle& app, std::uint64_t nonce) { (void)app.emit("quorvane:liveness-ping", std::to_string(nonce)); }

}  // namespace

void acknowledge_liveness(WebviewHealth& health, std::uint64_t nonce) {
  std::uint64_t current = health.acknowledged_nonce.load(std::memory_order_relaxed);
  // A failed exchange reloads `current`, so the loop ends once a larger number is in place: with 5
  // recorded, a late 3 changes nothing.
  while (current < nonce &&
         !health.acknowledged_nonce.compare_exchange_weak(current, nonce, std::memory_order_relaxed)) {
  }
  health.page_responsive.store(true);
}

bool probe_page(AppHandle& app, WebviewHealth& health, LivenessTimings timings, std::function<void()> on_silent) {
  if (!health.page_responsive.load()) return false;
  // The exchange tests and claims the flag in one step, so two simultaneous callers cannot both
  // start a probe.
  if (health.probe_in_flight.exchange(true)) return false;
  std::uint64_t nonce = health.last_ping_nonce.fetch_add(1) + 1;
  ping(app, nonce);
  // `app` and `health` are captured by reference and must outlive the detached thread.
  std::thread([&app, &health, nonce, timings, on_silent = std::move(on_silent)] {
    std::this_thread::sleep_for(timings.first_wait);
    if (acknowledged(health, nonce)) {
      health.probe_in_flight.store(false, std::memory_order_release);
      return;
    }
    // The repeat carries the same number, so a late answer to the first ping still counts.
    ping(app, nonce);
    std::this_thread::sleep_for(timings.second_wait);
    health.probe_in_flight.store(false, std::memory_order_release);
    if (!acknowledged(health, nonce)) on_silent();
  }).detach();
  return true;
}

void start_liveness_probe(AppHandle& app, WebviewHealth& health, LivenessTimings timings) {
  probe_page(app, health, timings, [&app] {
    log::warn("quorvane::webview", "content-process liveness probe failed twice after focus — reloading the webview");
    if (!app.has_window("main")) {
      log::error("quorvane::webview", "no main webview window to reload", {{"label", "main"}});
      return;
    }
    auto reloaded = app.reload_webview("main");
    if (!reloaded.ok()) log::error("quorvane::webview", "webview reload failed", {{"error", reloaded.error()}});
  });
}

}  // namespace qv
