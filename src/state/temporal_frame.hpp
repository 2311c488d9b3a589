// The frame history of temporal effects, by temporal site.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/bytes.hpp"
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

inline std::shared_ptr<TemporalFrameStore> new_temporal_frame_store() { return std::make_shared<TemporalFrameStore>(); }

}  // namespace qv
