// The managed state of timeline audio: the ledger of normalizations in progress (one decode
// per normalized file, bounded counts of decodes and of callers) and the leases that keep
// authored playback files alive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

// One decode's outcome, shared by its owner and the callers waiting for it.
struct AudioNormalizationSlot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Status<>> result;  // none while pending
};

struct AudioNormalizationFlights {
  std::map<std::string, std::shared_ptr<AudioNormalizationSlot>> in_flight;  // normalized path -> slot
  std::uint64_t live_tickets = 0;
};

struct AudioNormalizationLedger {
  Guarded<AudioNormalizationFlights> flights{"audio normalization ledger poisoned"};
};

struct TimelineAudioLease {
  std::optional<std::string> bound_path;
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
};

struct TimelineAudioLeases {
  std::string instance_id;
  std::map<std::string, TimelineAudioLease> leases;
  std::uint64_t next_ordinal = 0;
};

class TimelineAudioPreparationState {
 public:
  explicit TimelineAudioPreparationState(std::string instance_id)
      : ledger("timeline audio preparation ledger poisoned", TimelineAudioLeases{std::move(instance_id), {}, 0}) {}
  std::shared_ptr<AudioNormalizationLedger> normalization = std::make_shared<AudioNormalizationLedger>();
  Guarded<TimelineAudioLeases> ledger;
};

}  // namespace qv
