#include "render/render_request.hpp"

#include <chrono>

#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "render/render_input.hpp"
#include "render_context/cancellation.hpp"
#include "render_context/render_perf.hpp"
#include "state/effect_cache.hpp"
#include "state/last_render.hpp"
#include "state/registry.hpp"

namespace qv {

namespace {

constexpr const char* kCancelled = "RENDER_CANCELLED:render cancelled after stack walk";

void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Hits and misses of both walks since the last request.
void log_cache_stats(EffectCache& cache) {
  const auto counts = cache.take_unreported_counts();
  if (counts.hits + counts.misses != 0)
    log::debug("quorvane::cache", "effect-cache stats",
               {{"effects", counts.hits + counts.misses}, {"hits", counts.hits}, {"misses", counts.misses}});
}

}  // namespace

Bytes encode_frame_response(std::uint32_t width, std::uint32_t height, CanvasColorSpace space, std::uint64_t generation,
                            const Bytes& pixels) {
  Bytes out;
  out.reserve(kFrameHeaderSize + pixels.size());
  put_le(out, width, 4);
  put_le(out, height, 4);
  out.push_back(space == CanvasColorSpace::DisplayP3 ? 1 : 0);
  put_le(out, generation, 8);
  out.push_back(0);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Result<Bytes> run_render_request(RenderRequest request) {
  auto& state = request.app->state();
  // No temporal effect is built yet, so there is no history to continue or to commit.
  if (request.mode == RenderRequestMode::Animation && request.store_temporal_frame)
    return Err{"temporal frame history is not available in this build yet"};
  if (current_render_cancelled()) return Err{kCancelled};
  if (request.temporal_previous_generation.value_or(0) != 0)
    log::debug("quorvane::render::temporal", "temporal site history was not in the live playback store",
               {{"generation", *request.temporal_previous_generation}});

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
                                 .bare_video_allowed = !(request.for_animation && request.realtime_playback)};
  const auto started = std::chrono::steady_clock::now();
  auto frame = render_stack_to_pixels(to_pixels);
  if (!frame.ok()) return Err{std::move(frame).error()};
  const auto walked = std::chrono::steady_clock::now();
  if (current_render_cancelled()) return Err{kCancelled};

  if (cache.is_enabled()) log_cache_stats(cache);
  auto space = image_state.image_color_space();
  if (!space.ok()) return Err{space.error()};

  std::uint64_t stack_generation = 0;
  if (request.mode == RenderRequestMode::Interactive) {
    auto generation = state.get<LastStackState>().seed_stack_mirror(std::move(request.items), request.scale,
                                                                    frame->width, frame->height);
    if (!generation.ok()) return Err{std::move(generation).error()};
    stack_generation = *generation;
  } else if (request.mode == RenderRequestMode::ParamUpdate) {
    stack_generation = request.stack_generation;
  }

  Bytes response = encode_frame_response(frame->width, frame->height, space->value_or(CanvasColorSpace::DisplayP3),
                                         stack_generation, frame->pixels);
  note_animation_render_frame(walked - started, std::chrono::steady_clock::now() - walked);
  if (!request.for_animation)
    if (auto s = state.get<LastRenderState>().store_last_render(std::move(frame->pixels), frame->width, frame->height);
        !s.ok())
      return Err{s.error()};
  return response;
}

}  // namespace qv
