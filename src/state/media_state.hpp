// Managed state of live video, ffmpeg processes and preview warming.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "state/temporal_frame.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

template <class K, class V>
using LockedMap = Guarded<std::unordered_map<K, V>>;

template <class K, class V>
std::shared_ptr<LockedMap<K, V>> new_locked_map(std::string poisoned_text) {
  return std::make_shared<LockedMap<K, V>>(std::move(poisoned_text));
}

struct LiveVideoSession {
  std::string source;
};

class LiveVideoState {
 public:
  std::shared_ptr<LockedMap<std::string, LiveVideoSession>> sessions =
      new_locked_map<std::string, LiveVideoSession>("live video state poisoned");
};
// Drops every live video session.
void clear_live_video_sessions(LiveVideoState& state);

struct PreviewWarmSlots {
  std::optional<std::uint64_t> stack_prefix_key;
};

// The ring a temporal preview batch ended with, for the next batch of the same stack to continue.
struct PreviewTemporalWarm {
  TemporalHistoryRing ring;
  std::uint64_t key = 0;
  std::uint32_t next_frame = 0;  // the frame after the last one whose captures are in the ring
};

class PreviewWarmState {
 public:
  Guarded<PreviewWarmSlots> slots{"PreviewWarmState poisoned"};
  Guarded<std::optional<PreviewTemporalWarm>> temporal{"preview temporal warm poisoned"};
};

struct FfmpegPoolSlot {
  std::optional<std::string> ffmpeg_path;
  std::size_t warm_processes = 0;
};

class FfmpegPool {
 public:
  std::shared_ptr<Guarded<FfmpegPoolSlot>> slot = std::make_shared<Guarded<FfmpegPoolSlot>>("ffmpeg pool poisoned");
};

}  // namespace qv
