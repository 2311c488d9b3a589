// Uploading queued analytics events in small batches to the account service, and the back-off
// between failed attempts. The clock and the jitter are the caller's, so that tests never sleep.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "state/product_analytics_queue.hpp"

namespace qv {
class ProductAnalyticsState;
}

namespace qv::services {

inline constexpr std::size_t kUploadBatchEvents = 25;
inline constexpr std::size_t kUploadBodyLimit = 32768;
inline constexpr std::size_t kUploadAnswerLimit = 16384;
inline constexpr std::size_t kUploadAnswerIds = 75;

// A copy of what is sent, taken under the runtime lock so that the queue may change meanwhile.
struct AnalyticsUploadSnapshot {
  std::uint64_t collection_epoch = 0;
  std::uint64_t applied_generation = 0;
  std::optional<std::string> account_id;  // absent for an anonymous queue
  std::optional<std::array<std::uint8_t, 32>> account_digest;
  std::vector<QueuedEvent> batch;
};

struct Acknowledgements {
  std::vector<std::string> accepted;
  std::vector<std::string> duplicates;
  std::vector<std::string> invalid;
  std::optional<bool> excluded;
};
const json::RecordDesc& record_desc(const Acknowledgements*);

struct AnalyticsUploadOutcome {
  enum class Kind { Failed, Acknowledged };
  Kind kind = Kind::Failed;
  std::optional<std::uint64_t> retry_after_seconds;  // with Failed
  Acknowledgements acknowledgements;                 // with Acknowledged
  std::set<std::string> sent_ids;
};

// The inputs of one upload that come from outside the analytics state.
struct AnalyticsUploadSource {
  std::function<Result<std::optional<std::string>>()> refresh_token;
  std::function<Result<std::string>()> base_url;
};

// Trims and saves the queue and, when an upload is due at `now`, marks it running and answers
// what to send. Never fails: a failed save discards the stored analytics.
std::optional<AnalyticsUploadSnapshot> prepare_analytics_upload(ProductAnalyticsState& state,
                                                                std::chrono::steady_clock::time_point now);
AnalyticsUploadOutcome upload_analytics_batch(ProductAnalyticsState& state, const AnalyticsUploadSnapshot& snapshot,
                                              const AnalyticsUploadSource& source);
// `jitter` draws a whole number of seconds from 0 to its argument, both included.
void apply_analytics_upload_outcome(ProductAnalyticsState& state, const AnalyticsUploadSnapshot& snapshot,
                                    const AnalyticsUploadOutcome& outcome, std::chrono::steady_clock::time_point now,
                                    const std::function<std::uint64_t(std::uint64_t)>& jitter);
std::set<std::string> collect_acknowledged_ids(const Acknowledgements& ack, const std::set<std::string>& sent);
std::chrono::seconds analytics_upload_backoff(std::uint32_t failures, std::optional<std::uint64_t> retry_after,
                                              std::uint64_t jitter_seconds);
// The delay a Retry-After value asks for, capped at a day; none for a value that is neither.
std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

// Runs one upload round on its own thread with the real clock, the signed-in session and the
// configured service; returns at once.
void request_analytics_upload(ProductAnalyticsState& state);

}  // namespace qv::services
