// Managed state of the render commands: effect cache, last render and stack,
// temporal frame history.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/invocation.hpp"
#include "state/effect_cache.hpp"
#include "state/last_render.hpp"
#include "utils/guarded.hpp"

namespace qv {

struct TemporalFrames {
  std::unordered_map<std::string, std::vector<std::shared_ptr<const Bytes>>> history;  // by temporal-site key
  std::vector<std::string> order;
  std::uint64_t frames_stored = 0;
  std::uint64_t bytes_held = 0;
};

class TemporalFrameStore {
 public:
  Guarded<TemporalFrames> frames{"TemporalFrameStore poisoned"};
};

std::shared_ptr<TemporalFrameStore> new_temporal_frame_store();

}  // namespace qv
