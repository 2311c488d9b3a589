/*
 * Renders a batch of preview frames at a given scale, reusing one render of the leading stack
 * items that stay the same across frames. The batch first finds that prefix, then takes its
 * snapshot from the warm state or builds it, and hands it as the base to either the temporal batch
 * or a parallel render of independent frames. The warm state outlives the call, so a later batch
 * with the same key skips the prefix render.
 */
#include "animation/preview_warm.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>

#include "animation/temporal_history.hpp"
#include "render/cache_key.hpp"
#include "utils/siphash.hpp"

namespace qv {

namespace {

// Whatever can change the prefix's pixels has to go into this hash, or a stale snapshot would be
// taken for a current one. The image generation covers a change of image under an unchanged stack.
Result<std::uint64_t> preview_prefix_key(std::span<const document::StackItem> prefix, float scale,
                                         ImageStateManager& image_state, ImageSize size) {
  auto generation = image_state.image_generation();
  if (!generation.ok()) return Err{generation.error()};
  SipHasher h = SipHasher::sip13();
  h.write_u64(1);
  h.write_u64(prefix.size());
  for (const auto& item : prefix) hash_stack_item(item, h);
  h.write_f32(scale);
  h.write_u64(*generation);
  h.write_u32(size.first);
  h.write_u32(size.second);
  return h.finish();
}

// The snapshot of the stable prefix, reused while its key holds. The lock is held only to read
// or store the entry, never while the prefix renders.
Result<std::shared_ptr<const StablePrefixSnapshot>> warm_prefix_snapshot(
    std::span<const document::StackItem> enabled, const StablePrefix& prefix, float scale, ImageSize size,
    AppHandle& app, ImageStateManager& image_state, PreviewWarmState& warm) {
  // Without a dependent item the whole stack is the prefix. The clamp below matters because
  // first() with a count past the end is undefined.
  const std::size_t length = prefix.first_dependent.value_or(enabled.size());
  auto key = preview_prefix_key(enabled.first(std::min(length, enabled.size())), scale, image_state, size);
  if (!key.ok()) return Err{key.error()};
  {
    auto slot = warm.prefix.lock();
    if (!slot.ok()) return Err{slot.error()};
    if (**slot && (*slot)->value().key == *key) return (*slot)->value().snapshot;
  }
  auto built = build_stable_prefix_snapshot(enabled, prefix.first_dependent, app, image_state, scale);
  if (!built.ok()) return Err{built.error()};
  // A build may succeed without a snapshot. The pointer then stays null, the stored entry is
  // cleared and frames render without a base.
  std::shared_ptr<const StablePrefixSnapshot> snapshot;
  if (*built) snapshot = std::make_shared<const StablePrefixSnapshot>(std::move(**built));
  // Two callers that both miss may each build; the last to store wins, and each still returns its
  // own snapshot.
  auto slot = warm.prefix.lock();
  if (!slot.ok()) return Err{slot.error()};
  if (snapshot)
    **slot = PreviewPrefixWarm{snapshot, *key};
  else
    (*slot)->reset();
  return snapshot;
}

}  // namespace

// Rounds down but never below one pixel: 1001 x 3 at scale 0.25 gives 250 x 1.
ImageSize preview_frame_size(ImageSize image, float scale) {
  const auto side = [scale](std::uint32_t n) {
    return std::max<std::uint32_t>(std::uint32_t(std::floor(float(n) * scale)), 1);
  };
  return {side(image.first), side(image.second)};
}

Result<std::vector<RenderedPixels>> render_preview_frames_warm(const document::RenderAnimationProject& project,
                                                               std::span<const document::StackItem> enabled,
                                                               std::span<const std::uint32_t> frames, float scale,
                                                               AppHandle& app, ImageStateManager& image_state,
                                                               PreviewWarmState& warm) {
  if (frames.empty()) return std::vector<RenderedPixels>{};
  const StablePrefix prefix = find_stable_prefix(enabled, project.tracks);
  auto image = image_state.image_dimensions();
  if (!image.ok()) return Err{image.error()};
  if (!*image) return Err{std::string("No image loaded")};
  auto snapshot = warm_prefix_snapshot(enabled, prefix, scale, preview_frame_size(**image, scale), app, image_state, warm);
  if (!snapshot.ok()) return Err{snapshot.error()};
  // The local shared pointer keeps this base alive through the render, even if another call
  // replaces the stored entry meanwhile.
  const StablePrefixSnapshot* base = snapshot->get();
  if (stack_uses_temporal_effects(enabled))
    return render_temporal_preview_batch({&project, enabled, base, frames, scale}, app, image_state, warm);

  clear_preview_temporal_warm(warm);
  // Each task fills only the slot of its own index, so the tasks need no lock and the output keeps
  // the order of the request.
  std::vector<std::optional<Result<RenderedPixels>>> rendered(frames.size());
  // Isolated, so a thread waiting inside one frame's render never picks up another frame's.
  tbb::parallel_for(std::size_t(0), frames.size(), [&](std::size_t i) {
    tbb::this_task_arena::isolate([&] {
      rendered[i].emplace(render_animated_stack_frame(project, frames[i], enabled, base, app, image_state, scale));
    });
  });
  std::vector<RenderedPixels> out;
  out.reserve(frames.size());
  // With several failures, the one earliest in the request is returned, not the first to happen,
  // and the finished frames are dropped.
  for (auto& r : rendered) {
    if (!r->ok()) return Err{r->error()};
    out.push_back(std::move(**r));
  }
  return out;
}

}  // namespace qv
