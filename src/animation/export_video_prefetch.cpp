/*
 * Finds the videos a layer stack shows and registers a run of upcoming frames for each, so that
 * decoding can go ahead of the export's renders. The stack is walked once to get a start frame per
 * video, then each video is scheduled under one consumer id made for this export. The returned
 * record keeps the ids that were really registered, and stopping works from that list, so the
 * store must outlive the record.
 */
#include "animation/export_video_prefetch.hpp"

#include <algorithm>
#include <atomic>

#include "effects/primitive/image_layer.hpp"
#include "logging/logging.hpp"
#include "render/walk_common.hpp"
#include "video/video_prefetch.hpp"

namespace qv {

namespace {

// Incremented before use, so the first export gets "export-1"; being atomic, it gives exports that
// start at the same time different ids.
std::atomic<std::uint64_t> g_export_prefetch_serial{0};

// Depth-first in stack order, appending to `out`. The same list goes through every level of the
// recursion, which is what makes a video id unique across groups and masks.
void collect_starts(std::span<const document::StackItem> items, VideoSourceStore& store,
                    std::vector<std::pair<std::string, std::uint64_t>>& out) {
  for (const document::StackItem& item : items) {
    if (const auto* g = std::get_if<document::GroupDescriptor>(&item)) {
      if (g->enabled) collect_starts(g->children, store, out);
    } else if (const auto* e = std::get_if<document::EffectDescriptor>(&item);
               e && e->enabled && (e->type == "image" || e->type == "ai_image" || e->type == "ai_video")) {
      // Parameters that do not parse, a video the store does not know and a layer without a frame
      // at time 0 are passed over silently. Since nothing is recorded then, a later layer with the
      // same video can still supply the start.
      auto p = effects::image_parameters_from_value(e->parameters);
      if (p.ok() && p->sourceKind == document::ImageSourceKind::Video && p->videoId &&
          find_video_source(store, *p->videoId) &&
          std::none_of(out.begin(), out.end(), [&](const auto& s) { return s.first == *p->videoId; }))
        if (auto frame = effects::video_layer_frame_at(*p, store, 0)) out.emplace_back(*p->videoId, *frame);
    }
    if (const auto& mask = item_mask(item); document::mask_group_is_enabled(mask)) collect_starts(mask->children, store, out);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::uint64_t>> collect_export_video_starts(std::span<const document::StackItem> items,
                                                                               VideoSourceStore& store) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  collect_starts(items, store, out);
  return out;
}

ExportVideoPrefetch schedule_export_video_prefetch(VideoSourceStore& store, std::span<const document::StackItem> items,
                                                   float scale, std::optional<CanvasColorSpace> space) {
  ExportVideoPrefetch prefetch{&store, "export-" + std::to_string(++g_export_prefetch_serial), {}};
  for (const auto& [id, start] : collect_export_video_starts(items, store)) {
    std::vector<std::uint64_t> frames{start};
    // Without source info, or when the start is the last frame, only the start frame is scheduled.
    // The test also keeps nbFrames - 1 from wrapping below zero for an empty video.
    if (auto info = get_video_source_info(store, id); info && info->nbFrames > start + 1) {
      // Both ends are inclusive, so the schedule holds at most kMaxPrefetchScheduleFrames frames:
      // with 100 frames and a start of 98 it is 98 and 99.
      const std::uint64_t last = std::min<std::uint64_t>(info->nbFrames - 1, start + kMaxPrefetchScheduleFrames - 1);
      for (std::uint64_t f = start + 1; f <= last; ++f) frames.push_back(f);
    }
    auto registered = schedule_video_prefetch(store, {.video_id = id,
                                                      .consumer_id = prefetch.consumer_id,
                                                      .frames = std::move(frames),
                                                      .scale = scale,
                                                      .space = space});
    // A successful call that returns false is neither remembered nor logged; only an error is
    // worth a warning.
    if (registered.ok() && *registered)
      prefetch.video_ids.push_back(id);
    else if (!registered.ok())
      log::warn("quorvane::video", "export video prefetch not started", {{"video_id", id}, {"error", registered.error()}});
  }
  return prefetch;
}

void stop_export_video_prefetch(const ExportVideoPrefetch& prefetch) {
  if (!prefetch.store) return;
  for (const std::string& id : prefetch.video_ids) stop_video_prefetch(*prefetch.store, id, prefetch.consumer_id);
}

}  // namespace qv
