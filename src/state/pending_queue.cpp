/*
 * Appends items to a shared pending list under its lock, trims the list to its limit, and
 * announces the new length after unlocking. A missing state or a poisoned lock is logged and ends
 * the call without an announcement.
 */
#include "state/pending_queue.hpp"

#include "host/app_handle.hpp"
#include "logging/logging.hpp"

namespace qv {

void queue_and_announce(AppHandle& app, Guarded<std::vector<std::string>>* pending, std::vector<std::string> items,
                        const PendingQueueTexts& texts) {
  if (items.empty()) return;
  if (!pending) {
    log::warn(texts.log_target, texts.state_missing, {{"count", items.size()}});
    return;
  }
  std::size_t count = 0, dropped = 0;
  {
    auto lock = pending->lock();
    if (!lock.ok()) {
      log::warn(texts.log_target, "pending queue unavailable", {{"error", lock.error()}});
      return;
    }
    auto& list = **lock;
    for (auto& item : items) list.push_back(std::move(item));
    // Trimming after appending keeps the newest: with a limit of 100, 98 waiting and 5 new entries
    // make 103, so the 3 at the front go and 100 is announced.
    if (texts.limit && list.size() > texts.limit) {
      dropped = list.size() - texts.limit;
      list.erase(list.begin(), list.begin() + std::ptrdiff_t(dropped));
    }
    count = list.size();
  }
  if (dropped) log::warn(texts.log_target, "pending queue full; dropped the oldest entries", {{"dropped", dropped}});
  auto sent = app.emit(texts.event, "{\"pendingCount\":" + std::to_string(count) + "}");
  if (!sent.ok()) log::warn(texts.log_target, texts.emit_failed, {{"error", sent.error()}, {"pending_count", count}});
}

}  // namespace qv
