// The video prefetch of an export: one consumer per video the stack shows, from the frame it
// shows at time 0 to the video's end, under a consumer id of the export's own, so that stopping
// the export's prefetch leaves a playback of the same video running.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/stack_item.hpp"
#include "video/video_source.hpp"

namespace qv {

struct ExportVideoPrefetch {
  VideoSourceStore* store = nullptr;
  std::string consumer_id;  // also the decode scope of the export's renders
  std::vector<std::string> video_ids;
};

// Each video id once, with the frame its first layer in stack order shows at time 0 (groups and
// active masks searched too).
std::vector<std::pair<std::string, std::uint64_t>> collect_export_video_starts(std::span<const document::StackItem> items,
                                                                               VideoSourceStore& store);

// Registers the consumers; a video whose registration fails is left to the synchronous decode.
ExportVideoPrefetch schedule_export_video_prefetch(VideoSourceStore& store, std::span<const document::StackItem> items,
                                                   float scale, std::optional<CanvasColorSpace> space);

// Stops and removes the export's own consumers only.
void stop_export_video_prefetch(const ExportVideoPrefetch& prefetch);

}  // namespace qv
