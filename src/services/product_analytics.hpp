// Product analytics' fences: the page's control sessions, the configuration token it must hand
// back with every event, and the status it reads. The errors are bare codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The command bodies.
Result<std::string> begin_analytics_control(ProductAnalyticsState& state);
Result<std::string> analytics_status(ProductAnalyticsState& state);
Status<> set_analytics_activity_eligibility(ProductAnalyticsState& state, bool eligible, std::string_view token);

}  // namespace qv::services
