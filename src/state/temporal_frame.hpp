// The frame history of temporal effects. A temporal site (one temporal effect of a stack, keyed
// "effect:" + the item's id) captures the frame the effect saw during a render; the store keeps
// the captures of the 16 newest stored renders so that the next frame of a playback continues
// the history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

inline constexpr std::size_t kMaxTemporalHistoryFrames = 16;

// One straight RGBA8 frame, shared between the renders that read it.
struct TemporalFrame {
  std::shared_ptr<const Bytes> pixels;
  std::uint32_t width = 0, height = 0;
};

// What one render captured, by site key.
using TemporalCaptures = std::map<std::string, TemporalFrame>;
// What one render is given: by site key, the earlier frames of the site, newest first.
using TemporalHistory = std::map<std::string, std::vector<TemporalFrame>>;

// One stored render: its captures (the rendered frame itself is not kept, nothing reads it).
struct StoredTemporalGeneration {
  std::uint64_t generation = 0;
  std::uint32_t frame_number = 0;
  TemporalCaptures captures;
};

// Oldest at the front, at most 16.
struct TemporalFrames {
  std::deque<StoredTemporalGeneration> generations;
};

// Replaces any entry of the same generation with the new one, at the back; drops the oldest
// while more than 16 are held.
void store_temporal_generation(TemporalFrames& frames, StoredTemporalGeneration entry);

// The history continuing from `generation`: for every site, its frames of that generation and
// of the older stored ones, newest first, at most 16 a site. Empty when the generation is not
// stored.
TemporalHistory temporal_history_from_generation(const TemporalFrames& frames, std::uint64_t generation);

// The ring of recent captures an animation's serial render keeps (one per export, one per chain
// of preview batches). The rendered frame itself is not kept: nothing reads it, and 16 of them
// at the document size would double the ring's memory.
struct TemporalHistoryEntry {
  std::uint32_t frame_number = 0;
  TemporalCaptures captures;
};

// The same history kept on the GPU by the render walk (defined there).
class ResidentTemporalRings;

// Newest first, at most 16 entries.
struct TemporalHistoryRing {
  std::deque<TemporalHistoryEntry> entries;
  std::shared_ptr<ResidentTemporalRings> resident;
};

void push_temporal_history(TemporalHistoryRing& ring, std::uint32_t frame_number, TemporalCaptures captures);

// By capture key, that key's captures in the ring, newest first, at most 16.
TemporalHistory temporal_history_inputs(const TemporalHistoryRing& ring);

// The GPU history of the live playback chain: its rings and the generation they end with.
struct ResidentPlaybackHistory {
  std::shared_ptr<ResidentTemporalRings> rings;
  std::uint64_t generation = 0;
};

class TemporalFrameStore {
 public:
  Guarded<TemporalFrames> frames{"TemporalFrameStore poisoned"};
  Guarded<ResidentPlaybackHistory> resident{"TemporalFrameStore resident history poisoned"};
};

inline std::shared_ptr<TemporalFrameStore> new_temporal_frame_store() { return std::make_shared<TemporalFrameStore>(); }

}  // namespace qv
