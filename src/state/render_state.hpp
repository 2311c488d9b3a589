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
#include "utils/guarded.hpp"

namespace qv {

// The last rendered frame and the stack it came from, kept for parameter-update renders.
struct LastRender {
  std::uint64_t generation = 0;
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};

class LastRenderState {
 public:
  Guarded<std::optional<LastRender>> last{"LastRenderState poisoned"};
};

class LastStackState {
 public:
  Guarded<std::optional<std::string>> stack_json{"LastStackState poisoned"};
};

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
