// Product analytics' periodic activity task: while collection is on it wakes every 15 seconds,
// turns stretches of live output into "workflow_activity" events and asks for an upload once a
// minute. Each event stands for one tick interval of live output that followed another eligible
// tick under the same configuration.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include "document/product_events.hpp"
#include "utils/result.hpp"

namespace qv {
class ProductAnalyticsState;
}

namespace qv::services {

// What the task remembers from one tick to the next.
struct AnalyticsActivityTicks {
  std::chrono::steady_clock::time_point previous_tick;
  std::chrono::steady_clock::time_point last_upload_request;
  std::optional<std::uint64_t> eligible_under;  // the previous tick was eligible under this generation
};

struct AnalyticsActivityStep {
  std::optional<document::ActivityDurationBucket> bucket;  // when this tick records activity
  bool request_upload = false;
};

// One tick at `now`; `eligible` is the generation under which this tick is eligible, if it is.
AnalyticsActivityStep analytics_activity_tick(AnalyticsActivityTicks& ticks, std::chrono::steady_clock::time_point now,
                                              std::optional<std::uint64_t> eligible);

// Records live output under generation `generation` while that configuration still applies.
Status<> record_live_workflow_activity(ProductAnalyticsState& state, document::ActivityDurationBucket bucket,
                                       std::uint64_t generation);

// Whether live output is on screen now: the live clock or a Live run that has rendered, with the
// Canvas Output ready. The caller knows where those live.
using LiveOutputProbe = std::function<bool()>;

// Starts the task under the current collection epoch unless one already runs for it; a task of
// an earlier epoch is stopped and joined first. Ends when collection is cleared.
void start_analytics_activity_task(ProductAnalyticsState& state, LiveOutputProbe live_output);

}  // namespace qv::services
