/*
 * Builds two answers from the state the last render left behind: colour counts of the picture, and
 * one layer's mask as framed bytes. The histogram takes the last render's pixels, or the loaded
 * image when no last render is held, and counts them into separate tables that are summed at the
 * end. The mask command looks the layer up in the mirrored stack, sizes the mask to its host and,
 * when the mask's source is the image, first tries to produce the picture it draws on through
 * `mask_source_pixels`.
 */
#include "commands/canvas_commands.hpp"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging/logging.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/mask_overlay.hpp"
#include "render/render_input.hpp"
#include "render/stack_queries.hpp"
#include "state/effect_cache.hpp"
#include "state/image_state.hpp"
#include "state/last_render.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

constexpr std::string_view kHistogramTarget = "quorvane::effects::image_correction::histogram";

// Counts the pixels from `from` up to but not including `to`, so neighbouring ranges share no
// pixel. Luminance weighs the stored byte values as they are, without linearising them. The
// weights sum to 1, which keeps the result within 0 to 255, and the `min` guards the table index
// against float rounding. Pure red (255, 0, 0) gives 54.213 and lands in luminance bin 54.
void count_pixels(const std::uint8_t* px, std::size_t from, std::size_t to, CanvasHistogram& h) {
  for (std::size_t i = from; i < to; ++i) {
    const std::uint8_t* p = px + i * 4;
    ++h.red[p[0]];
    ++h.green[p[1]];
    ++h.blue[p[2]];
    const float luma = 0.2126f * float(p[0]) + 0.7152f * float(p[1]) + 0.0722f * float(p[2]);
    ++h.luminance[std::min(std::size_t(std::round(luma)), std::size_t(255))];
  }
}

constexpr std::string_view kMaskTarget = "quorvane_lib::commands::render";

// Puts the size ahead of the mask, lowest byte first whatever the machine's own byte order: a
// width of 300 becomes 44, 1, 0, 0.
Bytes mask_frame(std::uint32_t width, std::uint32_t height, const Bytes& mask) {
  Bytes out(8);
  for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(width >> (8 * i)), out[4 + i] = std::uint8_t(height >> (8 * i));
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

// The picture a host-sourced mask draws on: the stack below a top-level layer with the layer's
// own effect applied, else (for the first layer) the loaded image; none when neither serves.
std::optional<Bytes> mask_source_pixels(const CommandCall& call, const StackMirror& mirror, std::string_view layer_id,
                                        std::uint32_t host_w, std::uint32_t host_h) {
  const auto& stack = mirror.stack;
  // Only top-level items are searched, so a layer nested inside another item is not found here and
  // gets no source picture.
  const auto at = std::find_if(stack.begin(), stack.end(), [&](const document::StackItem& item) {
    return std::visit([](const auto& d) -> std::string_view { return d.id; }, item) == layer_id;
  });
  if (at == stack.end()) return std::nullopt;
  const std::size_t i = std::size_t(at - stack.begin());
  auto& state = call.app.state();
  // The prefix holds the items before the host and not the host itself, whose effect is applied
  // separately further down.
  const std::vector<document::StackItem> prefix(stack.begin(), at);
  auto below = render_stack_to_pixels({.items = &prefix,
                                       .app = &call.app,
                                       .image_state = &state.get<ImageStateManager>(),
                                       .cache = &state.get<EffectCache>(),
                                       .scale = mirror.scale});
  // A failed render or effect is logged and not returned as an error; control then reaches the
  // image fallback below.
  if (!below.ok()) {
    log::warn(kMaskTarget, "quick-mask: prefix render failed; falling back",
              {{"layer_id", layer_id}, {"host_idx", static_cast<unsigned long>(i)}, {"error", below.error()}});
  } else if (const auto* e = std::get_if<document::EffectDescriptor>(&*at)) {
    // The reference size is that of the whole canvas and is raised to at least 1, while the pixel
    // size is whatever the prefix render produced at the mirror's scale.
    auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = e->type,
                                                 .pixels = *below->pixels,
                                                 .width = below->width,
                                                 .height = below->height,
                                                 .reference_width = std::max(mirror.width, 1u),
                                                 .reference_height = std::max(mirror.height, 1u),
                                                 .render_scale = mirror.scale,
                                                 .parameters = e->parameters,
                                                 .effect_id = e->id});
    if (out.ok()) return std::move(out->pixels);
    log::warn(kMaskTarget, "quick-mask: host effect apply failed; falling back",
              {{"layer_id", layer_id}, {"host_idx", static_cast<unsigned long>(i)}, {"error", out.error()}});
  }
  // Above the first layer the loaded image would lack the effects of the layers underneath, so it
  // cannot stand in for the picture there.
  if (i != 0) return std::nullopt;
  auto image = state.get<ImageStateManager>().image_pixels_at_scale(mirror.scale);
  if (!image.ok()) {
    log::warn(kMaskTarget, "quick-mask: source-image fallback failed",
              {{"layer_id", layer_id}, {"error", image.error()}});
    return std::nullopt;
  }
  // The mask is rendered at the host's size, so an image with another byte count at four bytes a
  // pixel is refused.
  if (image->pixels.size() != std::size_t(host_w) * host_h * 4) {
    log::warn(kMaskTarget, "quick-mask: source-image fallback dim mismatch", {{"layer_id", layer_id}});
    return std::nullopt;
  }
  return std::move(image->pixels);
}

json::Value counts(const std::array<std::uint32_t, 256>& table) {
  json::Value::Array out;
  out.reserve(256);
  for (std::uint32_t n : table) out.emplace_back(std::uint64_t(n));
  return json::Value(std::move(out));
}

}  // namespace

CanvasHistogram count_canvas_histogram(const Bytes& rgba) {
  const std::size_t pixels = rgba.size() / 4;
  const std::size_t threads = std::max(tbb::this_task_arena::max_concurrency(), 1);
  // With 8 threads, 100000 pixels would give chunks of 12500, which the minimum raises to 65536;
  // rounding up then yields 2 chunks, the second ending at pixel 100000. An empty buffer yields 0
  // chunks and an all-zero histogram.
  const std::size_t chunk = std::max<std::size_t>(pixels / threads, 65536);
  const std::size_t chunks = (pixels + chunk - 1) / chunk;
  // Each chunk writes to its own table, so the parallel loop needs no locks or atomics; the tables
  // are added up only after the loop has finished.
  std::vector<CanvasHistogram> parts(chunks);
  tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t c) {
    count_pixels(rgba.data(), c * chunk, std::min(pixels, (c + 1) * chunk), parts[c]);
  });
  CanvasHistogram total;
  for (const CanvasHistogram& part : parts)
    for (std::size_t v = 0; v < 256; ++v) {
      total.red[v] += part.red[v];
      total.green[v] += part.green[v];
      total.blue[v] += part.blue[v];
      total.luminance[v] += part.luminance[v];
    }
  return total;
}

CommandResult compute_canvas_histogram(const CommandCall& call) {
  auto last = call.app.state().get<LastRenderState>().read_last_render();
  if (!last.ok()) return Err{last.error()};
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
  // No stored render is not an error: the source image is counted instead, and the reply says so
  // in `sourceFallback`.
  const bool fallback = !*last;
  if (!fallback) {
    pixels = std::move((*last)->pixels);
    width = (*last)->width;
    height = (*last)->height;
    log::debug(kHistogramTarget, "computed canvas histogram",
               {{"source", "last_render"}, {"width", width}, {"height", height}});
  } else {
    auto& images = call.app.state().get<ImageStateManager>();
    auto size = images.image_dimensions();
    if (!size.ok()) return Err{size.error()};
    if (!*size) return Err{"No image loaded"};
    auto image = images.image_pixels_at_scale(1);
    if (!image.ok()) return Err{image.error()};
    pixels = std::move(image->pixels);
    width = image->width;
    height = image->height;
    log::debug(kHistogramTarget, "computed canvas histogram (source fallback)",
               {{"source", "source_image"}, {"width", width}, {"height", height}});
  }
  const CanvasHistogram h = count_canvas_histogram(pixels);
  // The product is formed in 64 bits and then capped at the 32-bit maximum, so 65536 by 65536
  // reports 4294967295 and not the 0 that a 32-bit product would wrap to.
  const std::uint64_t count =
      std::min<std::uint64_t>(std::uint64_t(width) * height, std::numeric_limits<std::uint32_t>::max());
  return Reply(json::Value(json::Value::Object{{"red", counts(h.red)},
                                               {"green", counts(h.green)},
                                               {"blue", counts(h.blue)},
                                               {"luminance", counts(h.luminance)},
                                               {"width", json::Value(std::uint64_t(width))},
                                               {"height", json::Value(std::uint64_t(height))},
                                               {"pixelCount", json::Value(count)},
                                               {"sourceFallback", json::Value(fallback)}}));
}

CommandResult get_layer_mask_bytes(const CommandCall& call) {
  auto layer_id = arg<std::string>(call, "layerId");
  if (!layer_id.ok()) return Err{layer_id.error()};
  auto& state = call.app.state();
  auto mirror = state.get<LastStackState>().read_stack_mirror();
  if (!mirror.ok()) return Err{mirror.error()};
  // A frame of width 0 and height 0 with no mask bytes. It answers the cases with nothing to draw,
  // while failed reads of the state are returned as errors.
  const Bytes empty(8, 0);
  if (!*mirror) return Reply(empty);
  // A mask counts as empty when the layer has none, when it is disabled, or when none of its
  // children is enabled; the last case includes a mask without children.
  const auto* mask = find_item_mask_by_id((*mirror)->stack, *layer_id);
  if (!mask || !*mask || (*mask)->disabled ||
      std::none_of((*mask)->children.begin(), (*mask)->children.end(), document::stack_item_is_enabled))
    return Reply(empty);

  const auto sorted = collect_enabled_stack_items((*mirror)->stack, 0);
  const auto [w, h] = mask_host_size(sorted, *layer_id, (*mirror)->width, (*mirror)->height);
  auto generation = state.get<ImageStateManager>().image_generation();
  if (!generation.ok()) return Err{generation.error()};
  StackRenderContext ctx;
  ctx.app = &call.app;
  ctx.cache = &state.get<EffectCache>();
  ctx.image_generation = *generation;
  ctx.preview_scale = (*mirror)->scale;
  ctx.canvas_width = std::max((*mirror)->width, 1u);
  ctx.canvas_height = std::max((*mirror)->height, 1u);
  // One item with live input anywhere in the stack turns the cache off for this mask render, as
  // its result can change while the parameters stay the same.
  ctx.cache_enabled = std::none_of((*mirror)->stack.begin(), (*mirror)->stack.end(), stack_item_uses_live_input);

  std::optional<Bytes> source;
  // `source` stays a local of this function because the renderer is handed a bare pointer to it.
  // The pointer is null for other mask sources and when no picture could be produced.
  if ((*mask)->source == document::MaskSource::Image) source = mask_source_pixels(call, **mirror, *layer_id, w, h);
  auto bytes = render_mask_group_bytes(**mask, w, h, ctx, source ? &*source : nullptr);
  if (!bytes.ok()) return Err{bytes.error()};
  return Reply(mask_frame(w, h, *bytes));
}

}  // namespace qv::commands
