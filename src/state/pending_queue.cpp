#include "state/pending_queue.hpp"

#include "host/app_handle.hpp"
#include "logging/logging.hpp"

namespace qv {

void queue_and_announce(AppHandle& app, Guarded<std::vector<std::string>>* pending, std::vector<std::string> items,
                        const PendingQueueTexts& texts) {
  if (items.empty()) return;
  if (!pending) {
    log::warn(texts.log_target, texts.state_missing);
    return;
  }
  std::size_t count = 0;
  {
    auto lock = pending->lock();
    if (!lock.ok()) {
      log::warn(texts.log_target, "pending queue unavailable", {{"error", lock.error()}});
      return;
    }
    for (auto& item : items) (*lock)->push_back(std::move(item));
    count = (*lock)->size();
  }
  auto sent = app.emit(texts.event, "{\"pendingCount\":" + std::to_string(count) + "}");
  if (!sent.ok()) log::warn(texts.log_target, texts.emit_failed, {{"error", sent.error()}});
}

}  // namespace qv
