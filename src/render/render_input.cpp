/*
 * Turns a document stack into the input of a one-frame render and brings the finished frame to
 * main memory. Preparation checks the canvas, the scale and the stack before a render starts, and
 * the first failing step ends the call with its error. The prepared input then goes to the
 * selected render path, and the resulting image, on either side of the GPU boundary, leaves as
 * shared bytes or as bytes the caller owns.
 */
#include "render/render_input.hpp"

#include <cmath>

#include "gpu/context.hpp"
#include "render/stack_checks.hpp"
#include "render/stack_queries.hpp"
#include "state/layer_images.hpp"

namespace qv {

Result<PreparedRenderInput> prepare_stack_render_input(const std::vector<document::StackItem>& stack,
                                                       ImageStateManager& image_state, EffectCache& cache, float scale,
                                                       double time_seconds) {
  auto size = image_state.image_dimensions();
  if (!size.ok()) return Err{size.error()};
  if (!*size) return Err{"No image loaded"};
  // A NaN or infinite scale would reach the cache keys and the stack mirror; refuse it here.
  if (!std::isfinite(scale) || scale <= 0) return Err{"render scale must be a finite number above 0"};
  // Sides round down but never below 1: at scale 0.5 a side of 1081 gives 540, and at 0.25 a side
  // of 3 gives 0.75, so 1.
  const auto side = [&](std::uint32_t s) { return std::max(std::floor(double(s) * double(scale)), 1.0); };
  const double w = side((*size)->first), h = side((*size)->second);
  // A finite scale can still give a side beyond 64 bits, whose conversion would be undefined. The
  // cap of 1e12 keeps the cast defined and is still far above what the 32-bit canvas sides can
  // hold.
  if (auto s = check_image_size("Render", std::uint64_t(std::min(w, 1e12)), std::uint64_t(std::min(h, 1e12))); !s.ok())
    return Err{s.error()};
  auto generation = image_state.image_generation();
  if (!generation.ok()) return Err{generation.error()};
  auto fill = image_state.blank_canvas_fill_color();
  if (!fill.ok()) return Err{fill.error()};
  if (auto s = check_stack_limits(stack); !s.ok()) return Err{s.error()};
  PreparedRenderInput out;
  out.items = collect_enabled_stack_items(stack, time_seconds);
  // The portal order is checked on the collected items, so disabled ones have no say in it.
  if (auto s = check_portal_order(out.items); !s.ok()) return Err{s.error()};
  out.image_generation = *generation;
  out.canvas_width = std::uint32_t(w);
  out.canvas_height = std::uint32_t(h);
  out.canvas_fill = *fill;
  out.cache_enabled = cache.is_enabled();
  return out;
}

Result<SharedRenderedPixels> render_stack_to_pixels(const StackToPixelsRequest& r) {
  // Without a timeline time the items are collected at 0 seconds; time_mode below tells that case
  // from a real time of 0. The items, image_state and cache pointers must be set.
  auto prepared = prepare_stack_render_input(*r.items, *r.image_state, *r.cache, r.scale, r.timeline_time.value_or(0));
  if (!prepared.ok()) return Err{std::move(prepared).error()};
  const StackRenderInput input = prepared->view();
  OneFrameRequest one{.input = &input,
                      .app = r.app,
                      .cache = r.cache,
                      .store_suppressed = r.continuation,
                      .progress = r.progress,
                      .source_frame = r.source_frame,
                      .time_mode = r.timeline_time ? 1u : 0u,
                      .preview_scale = r.scale,
                      .timeline_time = r.timeline_time.value_or(0),
                      .temporal = r.temporal,
                      .trace = r.probe,
                      .bare_video_allowed = r.bare_video_allowed};
  auto frame = render_stack_on_selected_path(one);
  if (!frame.ok()) return Err{std::move(frame).error()};
  // Counted before the read-back, so one that fails is counted too.
  if (layer_image_is_gpu(frame->image)) count_render_path(r.probe, RenderPathCount::TailReadback);
  auto pixels = layer_image_shared_pixels(frame->image);
  // The conversion leaves the walk at its default, Cpu; without this line a resident frame would
  // be reported as a CPU one.
  if (pixels.ok()) pixels->walk = frame->walk;
  return pixels;
}

Result<SharedRenderedPixels> layer_image_shared_pixels(const LayerImage& image) {
  // A CPU image returns before the device is asked for, so it needs no working GPU.
  if (const auto* cpu = std::get_if<std::shared_ptr<const Bytes>>(&image.pixels))
    return SharedRenderedPixels{*cpu, image.width, image.height};
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  auto bytes = layer_image_to_cpu(image, **device);
  if (!bytes.ok()) return Err{std::move(bytes).error()};
  return SharedRenderedPixels{std::move(*bytes), image.width, image.height};
}

Result<RenderedPixels> layer_image_pixels(LayerImage image) {
  // The image is read again after this move, so take_sole_cpu_bytes must leave it whole when it
  // gives nothing back, and must leave its width and height in place when it does.
  if (auto bytes = take_sole_cpu_bytes(std::move(image)))
    return RenderedPixels{std::move(*bytes), image.width, image.height};
  auto shared = layer_image_shared_pixels(image);
  if (!shared.ok()) return Err{std::move(shared).error()};
  return RenderedPixels{*shared->pixels, shared->width, shared->height};
}

}  // namespace qv
