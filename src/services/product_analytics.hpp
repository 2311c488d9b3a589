// Product analytics' fences: the page's control sessions, the configuration token it must hand
// back with every event, and the status it reads. The errors are bare codes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "document/product_events.hpp"
#include "utils/result.hpp"

namespace qv {
class ProductAnalyticsState;
struct ProductAnalyticsRuntime;
}  // namespace qv

namespace qv::services {

inline constexpr std::string_view kAnalyticsDisclosureVersion = "2026-10-20";

// Current only while collection is active under the applied configuration and the token is
// exactly its generation's decimal text; else "PRODUCT_ANALYTICS_STALE_CONFIGURATION".
Status<> check_analytics_configuration_generation(std::uint64_t current, std::uint64_t applied, bool active,
                                                  std::string_view token);
// The status object, compact, keys in their fixed order.
std::string write_analytics_status_json(const ProductAnalyticsRuntime& runtime, std::uint64_t current);
// Stops collection in memory; what is on disk stays.
void clear_analytics_collection(ProductAnalyticsRuntime& runtime);
// Stops collection and discards what is stored.
void reset_analytics_storage(ProductAnalyticsRuntime& runtime);

// What the page decided, under the configuration generation it was issued in.
struct AnalyticsActivation {
  std::filesystem::path folder;
  bool enabled = false;
  std::string disclosure_version;
  std::optional<std::string> account_hint;
  std::optional<std::string> consent_revision;
  std::uint64_t generation = 0;
};

// Switches collection on or off; on, only with a complete consent. Answers the status.
Result<std::string> activate_product_analytics(ProductAnalyticsState& state, const AnalyticsActivation& request);
// Records into the active queue and saves it; silently nothing while collection is off. The
// caller holds the runtime lock and has checked the configuration.
Status<> enqueue_analytics_event(ProductAnalyticsRuntime& runtime, document::ProductEvent event);
Status<> save_active_queue(ProductAnalyticsRuntime& runtime);
// Under the current configuration token only; "session_started" is the backend's own.
Status<> track_analytics_event(ProductAnalyticsState& state, document::ProductEvent event, std::string_view token);

// The command bodies.
Result<std::string> begin_analytics_control(ProductAnalyticsState& state);
// A configuration's control checks; answers the configuration generation it is issued in.
Result<std::uint64_t> claim_analytics_configuration(ProductAnalyticsState& state, std::string_view control_id,
                                                   std::uint64_t request_revision);
Result<std::string> analytics_status(ProductAnalyticsState& state);
Status<> set_analytics_activity_eligibility(ProductAnalyticsState& state, bool eligible, std::string_view token);

}  // namespace qv::services
