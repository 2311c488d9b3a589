// Managed state of menus, sign-in, AI credits and product analytics.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/media_state.hpp"
#include "state/product_analytics_queue.hpp"
#include "utils/guarded.hpp"

namespace qv {

// One menu entry: a command item, or a submenu when it has children.
struct EffectsMenuNode {
  std::string id;
  std::string label;
  std::vector<EffectsMenuNode> children;
  std::optional<std::string> accelerator;
};

// What the page last sent: the Effects tree and the enabled state of each command id. Two
// locks, never held together.
class EffectsMenuState {
 public:
  Guarded<std::vector<EffectsMenuNode>> tree{"effects menu state poisoned"};
  Guarded<std::map<std::string, bool, std::less<>>> availability{"poisoned lock: another task failed inside"};
  Guarded<std::vector<std::string>> recent_projects{"effects menu state poisoned"};  // paths of the bar's items
};

// A hosted-AI access token for one account, bought with the refresh token whose digest it keeps.
struct HostedAiSession {
  std::string access_token;
  std::array<std::uint8_t, 32> refresh_digest{};
  std::string account_id;
  std::int64_t expires_at = 0;  // Unix seconds
};

// Held in memory only, for the life of the process.
class AiCreditSession {
 public:
  Guarded<std::optional<HostedAiSession>> hosted_session{"AI credit session poisoned"};
};

// Serialises sign-in credential reads against refreshes.
class AuthCredentialGate {
 public:
  std::shared_mutex lock;
};

// Sign-in callback addresses the system handed over, kept until the page drains them.
class AuthDeeplinkState {
 public:
  Guarded<std::vector<std::string>> pending{"auth deeplink state poisoned"};
};

// The page's control session: configurations are accepted only under the current control id,
// each with a larger request revision.
struct ProductAnalyticsControl {
  std::uint64_t control_id = 0;
  std::uint64_t last_request_revision = 0;
};

// What collection is doing now, and what it knows of the signed-in account.
struct ProductAnalyticsRuntime {
  std::optional<PersistedQueue> queue;  // loaded while collection is active
  std::optional<std::string> session_id;
  std::optional<std::filesystem::path> storage_dir;  // kept after a stop so that it can be removed
  std::optional<std::string> applied_consent_revision;
  std::optional<std::chrono::steady_clock::time_point> next_upload_at;  // no upload starts before
  std::optional<std::string> known_account_id;
  std::optional<std::array<std::uint8_t, 32>> account_digest;  // SHA-256 of the last refresh token
  std::uint64_t collection_epoch = 0;                           // +1 whenever collection stops
  std::uint64_t applied_generation = 0;                         // of the applied configuration; 0: none
  bool active = false;
  bool excluded_by_service = false;
  bool identity_changed = false;
  bool storage_reset_pending = false;
  bool activity_eligible = false;
  bool upload_running = false;    // at most one upload at a time
  bool activity_task = false;     // the periodic activity task runs under this collection epoch
  std::uint32_t upload_failures = 0;  // consecutive
};

// The periodic activity task's thread (services/analytics_activity): one at a time. A newer
// start stops and joins the one before, and so does the end of the state's last copy.
struct AnalyticsActivityTask {
  std::mutex start_lock;  // one start at a time, held while the previous thread is joined
  std::mutex lock;        // guards `run`
  std::condition_variable woken;
  std::uint64_t run = 0;  // raised to stop the thread of an earlier run
  std::thread thread;
  ~AnalyticsActivityTask() {
    {
      std::lock_guard l(lock);
      ++run;
    }
    woken.notify_all();
    if (thread.joinable()) thread.join();
  }
};

class ProductAnalyticsState {
 public:
  // Raised by every control session, configuration and account change; a page's older
  // configuration token goes stale.
  std::shared_ptr<std::atomic<std::uint64_t>> configuration_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Guarded<ProductAnalyticsRuntime>> runtime =
      std::make_shared<Guarded<ProductAnalyticsRuntime>>("product analytics runtime poisoned");
  std::shared_ptr<Guarded<ProductAnalyticsControl>> control =
      std::make_shared<Guarded<ProductAnalyticsControl>>("product analytics control poisoned");
  std::shared_ptr<AnalyticsActivityTask> activity_task = std::make_shared<AnalyticsActivityTask>();
  std::chrono::milliseconds activity_interval{15000};  // tests shorten it
};

}  // namespace qv
