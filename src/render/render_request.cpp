/*
 * Takes a render request through a chain of steps that ends at the first error: the temporal
 * context, the stack walk, the records the request's mode calls for, and the answer. The stack
 * mirror, the temporal captures and the last render are written only after the walk has succeeded
 * and a second cancel check has passed. Temporal work comes as a pair around the walk: one
 * function fetches what an earlier generation left, the other files this frame's captures for the
 * next. The answer shares the rendered pixels and converts them only when it is written out.
 */
#include "render/render_request.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "host/app_handle.hpp"
#include "image/color_convert.hpp"
#include "logging/logging.hpp"
#include "output/frame_queue.hpp"
#include "render/render_input.hpp"
#include "render/temporal_context.hpp"
#include "render_context/cancellation.hpp"
#include "render_context/render_perf.hpp"
#include "state/effect_cache.hpp"
#include "state/last_render.hpp"
#include "state/registry.hpp"
#include "state/temporal_frame.hpp"

namespace qv {

namespace {

constexpr const char* kCancelled = "RENDER_CANCELLED:render cancelled after stack walk";

// Writes the low bytes of v, lowest first, and returns the position after them, so calls can be
// chained. With 4 bytes, 1920 (0x780) becomes 80 07 00 00.
std::uint8_t* put_le(std::uint8_t* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *out++ = std::uint8_t(v >> (8 * i));
  return out;
}

// Hits and misses of both walks since the last request.
void log_cache_stats(EffectCache& cache) {
  const auto counts = cache.take_unreported_counts();
  if (counts.hits + counts.misses != 0)
    log::debug("quorvane::cache", "effect-cache stats",
               {{"effects", counts.hits + counts.misses}, {"hits", counts.hits}, {"misses", counts.misses}});
}

// A render continues the stored history of `temporalPreviousGeneration`; an Animation render that
// stores its frame gets a context even without one, so that its captures are taken.
Result<std::unique_ptr<TemporalRenderContext>> temporal_context_for(const RenderRequest& request,
                                                                    TemporalFrameStore& store) {
  // run_render_request works out the same condition, and the two must agree: commit_temporal_frame
  // dereferences the context, which is sure to exist only when this holds or history was found.
  const bool store_temporal = request.mode == RenderRequestMode::Animation && request.store_temporal_frame;
  TemporalHistory history;
  // A previous generation of 0 means the same as none. The lock on the frames ends with this
  // block, before the one on the rings is taken, so the two are not held together.
  if (const std::uint64_t previous = request.temporal_previous_generation.value_or(0); previous != 0) {
    auto frames = store.frames.lock();
    if (!frames.ok()) return Err{frames.error()};
    history = temporal_history_from_generation(**frames, previous);
    if (history.empty())
      log::debug("quorvane::render::temporal", "temporal site history was not in the live playback store",
                 {{"generation", previous}});
  }
  // A null context tells the walk that there is neither history to continue nor a frame to store.
  if (!store_temporal && history.empty()) return std::unique_ptr<TemporalRenderContext>{};
  auto ctx = std::make_unique<TemporalRenderContext>();
  ctx->history = std::move(history);
  ctx->frame_number = std::uint32_t(request.source_frame);
  if (store_temporal) {
    // The GPU rings continue only the chain ending with the previous generation; taking them out
    // keeps a second render of that generation off them.
    auto resident = store.resident.lock();
    if (!resident.ok()) return Err{resident.error()};
    const ResidentPlaybackHistory taken = std::exchange(**resident, {});
    // Rings stored under generation 7 are continued only by a request whose previous generation is
    // 7 and whose history was found. A request naming 5 starts with new rings, and those taken out
    // are dropped.
    const bool continues =
        taken.rings && !ctx->history.empty() && taken.generation == request.temporal_previous_generation.value_or(0);
    ctx->resident = continues ? taken.rings : std::make_shared<ResidentTemporalRings>();
    ctx->resident->begin_frame();
  }
  return ctx;
}

// Stores the render's captures under its generation, which the response then carries.
Result<std::uint64_t> commit_temporal_frame(const std::unique_ptr<TemporalRenderContext>& ctx,
                                            TemporalFrameStore& store, std::uint32_t frame_number) {
  const std::uint64_t generation = current_render_generation();
  // Without a current render generation there is no key to store the captures under, so nothing is
  // filed and the answer carries 0.
  if (generation == 0) return std::uint64_t(0);
  auto captures = take_temporal_captures(*ctx);
  if (!captures.ok()) return Err{captures.error()};
  if (ctx->resident) {
    // The rings take the captures first, because the store below moves them away.
    ctx->resident->commit(*captures);
    auto resident = store.resident.lock();
    if (!resident.ok()) return Err{resident.error()};
    **resident = {ctx->resident, generation};
  }
  auto frames = store.frames.lock();
  if (!frames.ok()) return Err{frames.error()};
  store_temporal_generation(**frames, {generation, frame_number, std::move(*captures)});
  return generation;
}

}  // namespace

std::array<std::uint8_t, kFrameHeaderSize> FrameAnswer::header() const {
  std::array<std::uint8_t, kFrameHeaderSize> out{};
  // The layout is width in 4 bytes, height in 4, the colour space in 1 and the generation in 8.
  // That makes 17; the eighteenth byte keeps its 0 as the delivery mark.
  std::uint8_t* at = put_le(out.data(), width, 4);
  at = put_le(at, height, 4);
  *at++ = shown == CanvasColorSpace::DisplayP3 ? 1 : 0;
  put_le(at, generation, 8);
  return out;
}

Status<> FrameAnswer::write(std::span<std::uint8_t> into) const {
  // The exact size keeps both the header copy and the pixel span inside the buffer: a 2 by 2 frame
  // needs 18 + 16 = 34 bytes. The pixels pointer must be set, since size() reads through it.
  if (into.size() != size()) return Err{"the frame answer's buffer is not its size"};
  const auto head = header();
  std::copy(head.begin(), head.end(), into.begin());
  return image::convert_rgba_color_space(*pixels, into.subspan(kFrameHeaderSize), rendered, shown);
}

Result<Bytes> FrameAnswer::encode() const {
  Bytes out(size());
  if (auto s = write(out); !s.ok()) return Err{s.error()};
  return out;
}

Result<FrameAnswer> run_render_request(RenderRequest request) {
  auto& state = request.app->state();
  // Checked before the temporal context is made, because that step may take the rings out of the
  // store; a request already cancelled leaves them there.
  if (current_render_cancelled()) return Err{kCancelled};
  const bool store_temporal = request.mode == RenderRequestMode::Animation && request.store_temporal_frame;
  auto temporal = temporal_context_for(request, state.get<TemporalFrameStore>());
  if (!temporal.ok()) return Err{temporal.error()};

  auto& image_state = state.get<ImageStateManager>();
  auto& cache = state.get<EffectCache>();
  StackToPixelsRequest to_pixels{.items = &request.items,
                                 .app = request.app,
                                 .image_state = &image_state,
                                 .cache = &cache,
                                 .continuation = request.mode == RenderRequestMode::ParamUpdate,
                                 .progress = request.for_animation ? nullptr : request.progress,
                                 .scale = request.scale,
                                 .timeline_time = request.timeline_time,
                                 .source_frame = request.source_frame,
                                 .probe = request.probe,
                                 .bare_video_allowed = !(request.for_animation && request.realtime_playback),
                                 .temporal = temporal->get()};
  const auto started = std::chrono::steady_clock::now();
  auto frame = render_stack_to_pixels(to_pixels);
  if (!frame.ok()) return Err{std::move(frame).error()};
  const auto walked = std::chrono::steady_clock::now();
  // A render cancelled during the walk stops here, so its frame reaches neither the mirror, the
  // temporal store, the output queue nor the last render.
  if (current_render_cancelled()) return Err{kCancelled};

  if (cache.is_enabled()) log_cache_stats(cache);
  auto space = image_state.image_color_space();
  if (!space.ok()) return Err{space.error()};

  std::uint64_t stack_generation = 0;
  if (request.mode == RenderRequestMode::Interactive) {
    // The items are moved away here. to_pixels still points at them, so it must not be used for
    // another render after this.
    auto generation = state.get<LastStackState>().seed_stack_mirror(std::move(request.items), request.scale,
                                                                    frame->width, frame->height);
    if (!generation.ok()) return Err{std::move(generation).error()};
    stack_generation = *generation;
  } else if (request.mode == RenderRequestMode::ParamUpdate) {
    stack_generation = request.stack_generation;
  }
  // An Animation request reports the generation its captures were filed under; one that stores
  // nothing reports 0.
  if (store_temporal) {
    auto committed =
        commit_temporal_frame(*temporal, state.get<TemporalFrameStore>(), std::uint32_t(request.source_frame));
    if (!committed.ok()) return Err{committed.error()};
    stack_generation = *committed;
  }

  // A canvas with no recorded colour space is treated as Display P3.
  const CanvasColorSpace rendered = space->value_or(CanvasColorSpace::DisplayP3);
  if (request.output_candidate && request.output_target)
    if (auto* output = state.find<RealtimeOutputState>()) {
      // The output gets the pixels in the rendered space, not the shown one. A refused frame is
      // only logged, so the caller still gets its answer.
      auto queued = enqueue_realtime_output_frame(*output, *request.output_target, *request.output_candidate,
                                                  kPreviewFrameOwner, 0, frame->width, frame->height,
                                                  rendered == CanvasColorSpace::DisplayP3, *frame->pixels);
      if (!queued.ok())
        log::warn("quorvane::realtime_output", "rejected malformed realtime output frame", {{"error", queued.error()}});
    }
  // The answer must be built before the last render is stored: it takes its share of the pixels
  // here, and the store below moves the frame's own pointer away.
  FrameAnswer answer{frame->width, frame->height, rendered, request.shown_color_space.value_or(rendered),
                     stack_generation, frame->pixels, walked - started, walked, frame->walk};
  // Animation frames leave the kept last render as it was.
  if (!request.for_animation)
    if (auto s = state.get<LastRenderState>().store_last_render(std::move(frame->pixels), frame->width, frame->height);
        !s.ok())
      return Err{s.error()};
  return answer;
}

}  // namespace qv
