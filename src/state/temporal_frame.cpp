/*
 * Keeps captured frames in two bounded histories and turns either into per-site lists, newest
 * first. Stored generations grow at the back and are read in reverse, while the ring grows at the
 * front and is read forwards. Frames share their pixels, so building a list copies no image data.
 */
#include "state/temporal_frame.hpp"

#include <algorithm>

namespace qv {

void store_temporal_generation(TemporalFrames& frames, StoredTemporalGeneration entry) {
  // Storing a generation again moves it to the back, where it counts as the newest.
  std::erase_if(frames.generations, [&](const auto& e) { return e.generation == entry.generation; });
  frames.generations.push_back(std::move(entry));
  while (frames.generations.size() > kMaxTemporalHistoryFrames) frames.generations.pop_front();
}

TemporalHistory temporal_history_from_generation(const TemporalFrames& frames, std::uint64_t generation) {
  TemporalHistory out;
  auto found = std::find_if(frames.generations.rbegin(), frames.generations.rend(),
                            [&](const auto& e) { return e.generation == generation; });
  // With 5, 6, 7 stored in that order, asking for 6 visits 6, then 5. An unknown generation leaves
  // `found` at rend, so nothing is visited.
  for (auto it = found; it != frames.generations.rend(); ++it)
    for (const auto& [key, frame] : it->captures) {
      auto& list = out[key];
      if (list.size() < kMaxTemporalHistoryFrames) list.push_back(frame);
    }
  return out;
}

void push_temporal_history(TemporalHistoryRing& ring, std::uint32_t frame_number, TemporalCaptures captures) {
  ring.entries.push_front({frame_number, std::move(captures)});
  if (ring.entries.size() > kMaxTemporalHistoryFrames) ring.entries.pop_back();
}

TemporalHistory temporal_history_inputs(const TemporalHistoryRing& ring) {
  TemporalHistory out;
  for (const auto& entry : ring.entries)
    for (const auto& [key, frame] : entry.captures) {
      auto& list = out[key];
      if (list.size() < kMaxTemporalHistoryFrames) list.push_back(frame);
    }
  return out;
}

}  // namespace qv
