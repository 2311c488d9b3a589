#include "services/product_analytics.hpp"

#include <atomic>
#include <limits>

#include "json/text.hpp"
#include "json/value.hpp"
#include "state/service_state.hpp"

namespace qv::services {

namespace {

const std::string kUnavailable = "PRODUCT_ANALYTICS_UNAVAILABLE";

bool enabled(const ProductAnalyticsRuntime& runtime, std::uint64_t current) {
  return runtime.active && runtime.applied_generation != 0 && runtime.applied_generation == current;
}

std::uint64_t current_generation(const ProductAnalyticsState& state) {
  return state.configuration_generation->load(std::memory_order_acquire);
}

}  // namespace

Status<> check_analytics_configuration_generation(std::uint64_t current, std::uint64_t applied, bool active,
                                                  std::string_view token) {
  // The canonical decimal text only: std::to_string never has a sign, a blank or a leading zero.
  if (!active || applied == 0 || applied != current || token != std::to_string(applied))
    return Err{std::string("PRODUCT_ANALYTICS_STALE_CONFIGURATION")};
  return ok_unit;
}

std::string write_analytics_status_json(const ProductAnalyticsRuntime& runtime, std::uint64_t current) {
  const bool on = enabled(runtime, current);
  const auto text_or_null = [](bool present, std::string text) {
    return present ? json::write_compact(json::Value(std::move(text))) : std::string("null");
  };
  // No queue is loaded until collection is switched on by a configuration.
  return std::string("{\"enabled\":") + (on ? "true" : "false") +
         ",\"excluded\":" + (runtime.excluded_by_service ? "true" : "false") +
         ",\"queuedEvents\":0,\"droppedEvents\":0,\"disclosureVersion\":" +
         text_or_null(runtime.active, std::string(kAnalyticsDisclosureVersion)) +
         ",\"configurationToken\":" + text_or_null(on, std::to_string(runtime.applied_generation)) + "}";
}

void clear_analytics_collection(ProductAnalyticsRuntime& runtime) {
  runtime.active = false;
  runtime.collection_epoch += 1;
  runtime.applied_generation = 0;
  runtime.activity_eligible = false;
}

Result<std::string> begin_analytics_control(ProductAnalyticsState& state) {
  auto control = state.control->lock();
  if (!control.ok()) return Err{kUnavailable};
  auto& c = **control;
  if (c.control_id == std::numeric_limits<std::uint64_t>::max()) return Err{kUnavailable};
  c.control_id += 1;
  c.last_request_revision = 0;
  state.configuration_generation->fetch_add(1, std::memory_order_acq_rel);
  return json::write_compact(json::Value(std::to_string(c.control_id)));
}

Result<std::string> analytics_status(ProductAnalyticsState& state) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return Err{kUnavailable};
  return write_analytics_status_json(**runtime, current_generation(state));
}

Status<> set_analytics_activity_eligibility(ProductAnalyticsState& state, bool eligible, std::string_view token) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return Err{kUnavailable};
  auto& r = **runtime;
  if (auto current = check_analytics_configuration_generation(current_generation(state), r.applied_generation,
                                                              r.active, token);
      !current.ok())
    return current;
  r.activity_eligible = eligible;
  return ok_unit;
}

}  // namespace qv::services
