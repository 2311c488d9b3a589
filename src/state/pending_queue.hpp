// Hand-overs the page drains with a command: items are queued in a state's pending list and
// the list's new length is announced, so nothing is lost when the page is not listening yet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/guarded.hpp"

namespace qv {

class AppHandle;

struct PendingQueueTexts {
  std::string_view event;  // announced with {"pendingCount": n}
  std::string_view log_target;
  std::string_view state_missing;  // logged when the state is not registered
  std::string_view emit_failed;    // logged when the announcement cannot be sent
  std::size_t limit = 0;           // the most entries kept, the oldest dropped first; 0: no limit
};

// Does nothing for an empty list. Logs counts only: the entries may carry secrets.
void queue_and_announce(AppHandle& app, Guarded<std::vector<std::string>>* pending, std::vector<std::string> items,
                        const PendingQueueTexts& texts);

}  // namespace qv
