#include "render/stack_render.hpp"

#include <atomic>
#include <cstring>
#include <variant>

#include "effects/effect_registry.hpp"
#include "gpu/context.hpp"
#include "render/blank_canvas_cache.hpp"
#include "render/cpu_walk.hpp"
#include "render/resident_walk.hpp"
#include "utils/siphash.hpp"

namespace qv {

namespace {

using document::StackItem;

bool item_holds_portal(const StackItem& item);

bool mask_holds_portal(const std::optional<document::MaskGroup>& mask) {
  if (!mask) return false;
  for (const StackItem& child : mask->children)
    if (item_holds_portal(child)) return true;
  return false;
}

bool item_holds_portal(const StackItem& item) {
  if (std::holds_alternative<document::PortalDescriptor>(item)) return true;
  if (const auto* group = std::get_if<document::GroupDescriptor>(&item))
    if (stack_holds_portal(group->children)) return true;
  return std::visit([](const auto& d) { return mask_holds_portal(d.mask); }, item);
}

// Whether the resident walk starts from a GPU canvas: when its first item renders there. Live and
// video image layers do not exist in this build, so only resident effects count.
bool starts_on_gpu(std::span<const StackItem> items, bool bare_video_allowed) {
  if (bare_video_allowed) return false;
  if (items.empty()) return true;
  if (const auto* group = std::get_if<document::GroupDescriptor>(&items.front())) return group->self_contained;
  const auto* effect = std::get_if<document::EffectDescriptor>(&items.front());
  return effect && effects::effect_resident_eligible(effect->type, effect->parameters);
}

LayerImage starting_canvas(const StackRenderInput& in) {
  if (in.start_pixels) return LayerImage{in.canvas_width, in.canvas_height, in.start_pixels};
  return make_cpu_layer_image(fill_canvas_pixels(in.canvas_fill, in.canvas_width, in.canvas_height), in.canvas_width,
                              in.canvas_height);
}

}  // namespace

Bytes fill_canvas_pixels(const std::optional<std::array<std::uint8_t, 4>>& fill, std::uint32_t width,
                         std::uint32_t height) {
  const std::size_t size = std::size_t(width) * height * 4;
  if (!fill || *fill == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return Bytes(size, 0);
  // Each byte written once, at copying speed: one row, appended to a buffer with room for all.
  Bytes row(std::size_t(width) * 4);
  for (std::size_t i = 0; i < row.size(); i += 4) std::memcpy(row.data() + i, fill->data(), 4);
  Bytes out;
  out.reserve(size);
  for (std::uint32_t y = 0; y < height; ++y) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::uint64_t temporal_cache_salt(std::uint64_t base, std::uint64_t history) {
  if (history == 0) return base;
  SipHasher h = SipHasher::sip13();
  h.write_text("temporal-cache-salt");
  h.write_u64(base);
  h.write_u64(history);
  return h.finish();
}

bool stack_holds_portal(std::span<const StackItem> items) {
  for (const StackItem& item : items)
    if (item_holds_portal(item)) return true;
  return false;
}

Result<RenderedFrame> render_stack_on_selected_path(const OneFrameRequest& r) {
  const StackRenderInput& in = *r.input;
  StackRenderContext ctx;
  ctx.time_mode = r.time_mode;
  ctx.timeline_time = r.timeline_time;
  ctx.app = r.app;
  ctx.cache = r.cache;
  ctx.image_generation = in.image_generation;
  ctx.progress = r.progress;
  ctx.source_frame = r.source_frame;
  // Items after a temporal effect depend on the history it was given; a salt of its own for each
  // temporal render keeps them from meeting an entry rendered on another history.
  static std::atomic<std::uint64_t> temporal_renders{0};
  ctx.cache_salt = r.temporal ? temporal_renders.fetch_add(1) + 1 : 0;
  ctx.temporal = r.temporal;
  ctx.trace = r.trace;
  ctx.preview_scale = r.preview_scale;
  ctx.canvas_width = in.canvas_width;
  ctx.canvas_height = in.canvas_height;
  ctx.item_count = std::uint32_t(in.items.size());
  ctx.cache_enabled = in.cache_enabled;
  ctx.store_suppressed = r.store_suppressed;

  if (chosen_stack_walk() == StackWalk::Cpu) {
    if (r.trace) set_render_path_walker(*r.trace, "cpu");
    LayerImage start = starting_canvas(in);
    auto image = cpu_walk_in_new_scope(in.items, std::move(start), ctx);
    if (!image.ok()) return Err{std::move(image).error()};
    return RenderedFrame{std::move(*image), false, StackWalk::Cpu};
  }
  if (r.trace) set_render_path_walker(*r.trace, "gpuResident");
  LayerImage start;
  bool uploaded = false;
  const auto& device = gpu::shared_gpu_device();
  // A canvas that starts on the GPU is never filled in main memory.
  if (!in.start_pixels && starts_on_gpu(in.items, r.bare_video_allowed) && device.ok() && !gpu::gpu_device_lost()) {
    auto canvas = gpu_blank_canvas(**device, in.canvas_fill, in.canvas_width, in.canvas_height);
    if (!canvas.ok()) return Err{std::move(canvas).error()};
    start = std::move(canvas->image);
    uploaded = canvas->uploaded;
  } else {
    start = starting_canvas(in);
  }
  auto image = resident_walk_in_new_scope(in.items, std::move(start), ctx, std::nullopt);
  if (!image.ok()) return Err{std::move(image).error()};
  return RenderedFrame{std::move(*image), uploaded, StackWalk::Resident};
}

}  // namespace qv
