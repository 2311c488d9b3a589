/*
 * Decides whether the shared GPU can carry a Live run and words the reason when it cannot. Both
 * acquire functions go through live_gpu_lane first, which yields the context and pipeline registry
 * or a failure text; the temporal one then adds up history bytes against the device limits and the
 * run's budget. It only does arithmetic and allocates no history itself. Values set in
 * live_gpu_faults() take precedence over the device's own answers. The search for registered video
 * needs no GPU: it recurses through groups and masks.
 */
#include "live/live_gpu_readiness.hpp"

#include <algorithm>

#include "effects/primitive/image_layer.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "render/walk_common.hpp"
#include "utils/try.hpp"
#include "video/video_source.hpp"

namespace qv {
namespace {

struct LiveGpuLane {
  const gpu::GpuContext* ctx;
  const gpu::GpuPipelineRegistry* pipelines;
};

// The shared context, then its pipeline set; a failure of the latter is worded by the caller.
Result<LiveGpuLane> live_gpu_lane(std::string_view pipeline_failure) {
  const LiveGpuFaults& faults = live_gpu_faults();
  const auto& device = gpu::shared_gpu_device();
  // The context is settled before the registry is asked for, so a machine without a usable device
  // gets the context message and not the caller's pipeline text.
  if (faults.context_error) return Err{"GPU context initialization failed: " + *faults.context_error};
  if (!device.ok()) return Err{"GPU context initialization failed: " + device.error()};
  const auto& registry = gpu::shared_gpu_registry();
  if (faults.pipeline_error) return Err{std::string(pipeline_failure) + *faults.pipeline_error};
  if (!registry.ok()) return Err{std::string(pipeline_failure) + registry.error()};
  return LiveGpuLane{*device, *registry};
}

bool shows_registered_video(const document::StackItem& item, VideoSourceStore& store) {
  if (const auto* g = std::get_if<document::GroupDescriptor>(&item))
    if (g->enabled && stack_uses_registered_video_source(g->children, store)) return true;
  if (const auto* e = std::get_if<document::EffectDescriptor>(&item);
      e && e->enabled && (e->type == "image" || e->type == "ai_image" || e->type == "ai_video")) {
    // Parameters that do not parse, or a video id the store does not know, count as showing no
    // video rather than as an error.
    auto p = effects::image_parameters_from_value(e->parameters);
    if (p.ok() && p->sourceKind == document::ImageSourceKind::Video && p->videoId && get_video_source_info(store, *p->videoId))
      return true;
  }
  const auto& mask = item_mask(item);
  return document::mask_group_is_enabled(mask) && stack_uses_registered_video_source(mask->children, store);
}

}  // namespace

LiveGpuFaults& live_gpu_faults() {
  // One instance for the whole process: a value set through the reference applies to every later
  // check until it is reset.
  static LiveGpuFaults faults;
  return faults;
}

Status<> acquire_live_video_compositor_gpu() {
  QV_TRY(lane, live_gpu_lane("GPU video compositor initialization failed: "));
  // A registry that came up can still lack a single pipeline, so this one is looked up by name.
  if (!lane->pipelines->find("video_composite"))
    return Err{std::string("GPU video compositor initialization failed: the video compositing pipeline did not build")};
  return ok_unit;
}

bool stack_uses_registered_video_source(std::span<const document::StackItem> items, VideoSourceStore& store) {
  return std::any_of(items.begin(), items.end(), [&](const auto& item) { return shows_registered_video(item, store); });
}

Status<> acquire_resident_temporal_gpu(std::span<const ResidentTemporalSite> sites) {
  QV_TRY(lane, live_gpu_lane("GPU temporal pipeline initialization failed: "));
  const LiveGpuFaults& faults = live_gpu_faults();
  const std::uint64_t max_buffer = faults.max_buffer_size.value_or(lane->ctx->max_allocation_size);
  const std::uint64_t max_binding = faults.max_storage_binding_size.value_or(lane->ctx->limits.maxStorageBufferRange);
  // A site has to fit both a single allocation and a single storage binding, so the smaller limit
  // rules.
  const std::uint64_t per_site = std::min(max_buffer, max_binding);
  std::uint64_t total = 0;
  for (const auto& site : sites) {
    std::uint64_t bytes = 0;
    // Four bytes per pixel and retained frame: 1920x1080 with 16 frames takes 2073600 * 64 =
    // 132710400 bytes. Two 32-bit sides cannot overflow 64 bits when multiplied, nor can 4 *
    // retained_frames, so only the product of the two needs the check.
    if (__builtin_mul_overflow(std::uint64_t(site.width) * site.height, std::uint64_t(4) * site.retained_frames, &bytes))
      return Err{"Resident temporal history size overflowed for site " + site.key + " at " + std::to_string(site.width) +
                 "x" + std::to_string(site.height) + " with " + std::to_string(site.retained_frames) +
                 " retained frames"};
    if (bytes > per_site)
      return Err{"Resident temporal site " + site.key + " requires " + std::to_string(bytes) + " GPU bytes at " +
                 std::to_string(site.width) + "x" + std::to_string(site.height) + ", exceeding device limits (buffer " +
                 std::to_string(max_buffer) + ", storage binding " + std::to_string(max_binding) + ")"};
    if (__builtin_add_overflow(total, bytes, &total))
      return Err{std::string("Resident temporal aggregate storage size overflowed")};
  }
  // A total equal to the budget still passes: eight of the 1080p sites above fit in 1073741824
  // bytes, a ninth does not. An empty list passes with a total of 0.
  if (total > kLiveHistoryBudgetBytes)
    return Err{"Resident temporal sites require " + std::to_string(total) +
               " GPU bytes, exceeding the Live history budget of " + std::to_string(kLiveHistoryBudgetBytes) + " bytes"};
  return ok_unit;
}

}  // namespace qv
