// The product-analytics queue's rules and storage: what a stored queue must hold to be used,
// the bounds that keep it small, and the one file it is saved to. Callers hold the analytics
// runtime lock; every failure is the bare code "PRODUCT_ANALYTICS_STORAGE".
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/product_analytics_queue.hpp"
#include "utils/result.hpp"

namespace qv::services {

inline constexpr std::size_t kQueueEventLimit = 1000;
inline constexpr std::size_t kQueueByteLimit = 1048576;
inline constexpr std::chrono::seconds kQueueMaxAge{604800};
inline constexpr std::chrono::seconds kQueueMaxAhead{300};
// Events recorded by this build carry these; events of the other desktop builds still load.
inline constexpr std::string_view kQueuedAppVersion = "1.4.3";
inline constexpr std::string_view kQueuedPlatform = "linux";

bool is_canonical_uuid_v4(std::string_view text);
// 1 to 128 ASCII letters, digits, "-" or "_".
bool is_valid_account_hint(std::string_view text);

// The "product-analytics" folder of the application data folder; not created here.
Result<std::filesystem::path> product_analytics_dir();

// No queue when there is no queue.json; an error when it is unreadable or breaks a rule.
Result<std::optional<PersistedQueue>> load_persisted_queue(const std::filesystem::path& folder);
PersistedQueue new_persisted_queue(std::optional<std::string> account_hint, std::string consent_revision);
UtcTimestamp utc_now();
void append_queued_event(PersistedQueue& queue, const std::string& session_id, UtcTimestamp at,
                         document::ProductEvent event);
void enforce_queue_limits(PersistedQueue& queue, UtcTimestamp now);
bool is_within_queue_retention(UtcTimestamp now, const QueuedEvent& event);
// Acknowledged events leave without counting as dropped.
void remove_acknowledged_events(PersistedQueue& queue, const std::set<std::string>& ids);
std::vector<QueuedEvent> take_queue_batch(const PersistedQueue& queue, std::size_t n);

// Written to an exclusively created "pending-" file of the folder (0600), synced, renamed over
// queue.json and the folder synced; the previous file stays whole on any failure.
Status<> save_persisted_queue(const std::filesystem::path& folder, const PersistedQueue& queue);
// Removes what an interrupted save left behind.
Status<> remove_pending_queue_files(const std::filesystem::path& folder);
// A folder that does not exist counts as removed.
Status<> remove_analytics_storage_path(const std::filesystem::path& folder);

}  // namespace qv::services
