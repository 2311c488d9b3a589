/*
 * Works out what a Live stack's temporal effects need and renders frames on a history ring kept
 * between frames. One walk finds stacks that ask for temporal frames outside the known effect
 * types; another lists the sites whose history is kept, with size and depth. The preroll helper
 * picks the frame ordinals that lead up to the current one. After each successful render the
 * ring's captures are tallied into a commit, which can then be added to the running counters.
 */
#include "live/live_render_pump_temporal.hpp"

#include <algorithm>

#include "render/temporal_context.hpp"

namespace qv {
namespace {

using namespace document;

// Compares before adding, so the sum cannot wrap: UINT64_MAX - 1 plus 3 stays at UINT64_MAX.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The effects that read more than their previous frame.
bool keeps_frame_history(std::string_view type) {
  return type == "temporal_long_exposure" || type == "temporal_frame_echo" || type == "temporal_time_shear" ||
         type == "temporal_phosphor_persistence";
}

// Does no filtering for disabled items or masks; any such filtering is up to the caller.
void collect_multi_frame_sites(std::span<const StackItem> items, std::set<std::string, std::less<>>& out) {
  for (const auto& item : items) {
    if (const auto* e = std::get_if<EffectDescriptor>(&item); e && keeps_frame_history(e->type))
      out.insert(temporal_site_key(e->id));
    if (const auto* g = std::get_if<GroupDescriptor>(&item)) collect_multi_frame_sites(g->children, out);
    std::visit([&](const auto& layer) {
      if (layer.mask) collect_multi_frame_sites(layer.mask->children, out);
    }, static_cast<const StackItem::variant&>(item));
  }
}

bool mask_is_on(const std::optional<MaskGroup>& mask) { return mask && !mask->disabled; }

// The enabled known temporal effects, in enabled groups and masks that are on.
void for_each_temporal_site(std::span<const StackItem> items, const auto& visit) {
  for (const auto& item : items) {
    // Skips the whole subtree, mask included, when an item is disabled.
    if (!stack_item_is_enabled(item)) continue;
    if (const auto* e = std::get_if<EffectDescriptor>(&item); e && is_temporal_effect_type(e->type)) visit(*e);
    if (const auto* g = std::get_if<GroupDescriptor>(&item)) for_each_temporal_site(g->children, visit);
    std::visit([&](const auto& layer) {
      if (mask_is_on(layer.mask)) for_each_temporal_site(layer.mask->children, visit);
    }, static_cast<const StackItem::variant&>(item));
  }
}

}  // namespace

// True as soon as one enabled layer, at any depth or inside a mask that is on, asks for temporal
// frames without being a known temporal effect.
bool live_stack_needs_unkept_temporal_frames(std::span<const StackItem> items) {
  for (const auto& item : items) {
    if (!stack_item_is_enabled(item)) continue;
    const bool needs = std::visit(
        [](const auto& layer) {
          if (mask_is_on(layer.mask) && live_stack_needs_unkept_temporal_frames(layer.mask->children)) return true;
          // The order of these tests matters: a layer with a camera id also has children, so it
          // must be caught before the plain children case.
          if constexpr (requires { layer.type; }) {
            // A known type passes whatever its parameters say. An unknown type whose name starts
            // with "temporal_" counts as a need even if its parameters request nothing.
            return !is_temporal_effect_type(layer.type) &&
                   (layer.type.starts_with("temporal_") || params_request_temporal_frames(layer.parameters));
          } else if constexpr (requires { layer.camera_id; }) {
            for (const auto& node : layer.children)
              if (node.enabled && params_request_temporal_frames(node.parameters)) return true;
            return false;
          } else if constexpr (requires { layer.children; }) {
            return live_stack_needs_unkept_temporal_frames(layer.children);
          } else {
            return false;
          }
        },
        static_cast<const StackItem::variant&>(item));
    if (needs) return true;
  }
  return false;
}

std::vector<ResidentTemporalSite> collect_resident_temporal_sites(std::span<const StackItem> items, std::uint32_t width,
                                                                  std::uint32_t height) {
  // The history is never kept larger than 16384 a side: a larger size keeps its aspect.
  constexpr std::uint32_t kLargestSide = 16384;
  // Raises a zero side to 1, so each site has a usable size.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (const std::uint32_t side = std::max(width, height); side > kLargestSide) {
    // 32768 x 8192 becomes 16384 x 4096. The product is taken in 64 bits because it can exceed 32,
    // and a very thin side that would round down to 0 stays at 1.
    const auto scaled = [&](std::uint32_t v) { return std::max<std::uint32_t>(std::uint64_t(v) * kLargestSide / side, 1); };
    width = scaled(width);
    height = scaled(height);
  }
  std::vector<ResidentTemporalSite> sites;
  for_each_temporal_site(items, [&](const EffectDescriptor& e) {
    // Effects that read only their previous frame need a single kept frame.
    sites.push_back({e.id, width, height, keeps_frame_history(e.type) ? std::uint32_t(kMaxTemporalHistoryFrames) : 1u});
  });
  return sites;
}

std::vector<std::uint32_t> live_render_pump_preroll_ordinals(std::uint32_t current, std::uint32_t authored_frames) {
  // Zero authored frames count as one, which keeps the modulo below from dividing by zero.
  const std::uint64_t l = std::max<std::uint32_t>(authored_frames, 1);
  const std::uint64_t n = std::min<std::uint64_t>(l, kLivePrerollFrames);
  // Steps back from the current frame by the preroll length, wrapping round the loop. With a limit
  // of 4, 10 authored frames and current 2, it starts at 8 and gives 8, 9, 0, 1. A loop within the
  // limit is played once in full: 3 frames from current 1 give 1, 2, 0.
  const std::uint64_t start = l > kLivePrerollFrames ? (l + current - kLivePrerollFrames) % l : current;
  std::vector<std::uint32_t> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint32_t>((start + i) % l));
  return out;
}

void add_live_temporal_commit(LiveRenderPumpCounters& c, const LiveTemporalCommit& commit) {
  c.temporal_previous_captures = add_saturating(c.temporal_previous_captures, commit.previous_captures);
  c.temporal_history_ring_copies = add_saturating(c.temporal_history_ring_copies, commit.ring_copies);
  c.temporal_history_ring_copy_bytes = add_saturating(c.temporal_history_ring_copy_bytes, commit.ring_copy_bytes);
}

// The keys are gathered once, so the list passed here decides how later captures are counted.
LiveTemporalHistory::LiveTemporalHistory(std::span<const StackItem> enabled) {
  collect_multi_frame_sites(enabled, multi_frame_sites_);
}

Result<RenderedPixels> LiveTemporalHistory::render(const RenderAnimationProject& project, std::uint32_t ordinal,
                                                   std::span<const StackItem> enabled,
                                                   const StablePrefixSnapshot* snapshot, AppHandle& app,
                                                   ImageStateManager& image_state, float scale,
                                                   LiveTemporalCommit& commit, const StackValueOverrides* live) {
  // Checked before rendering, so a refused call leaves the ring untouched and the increment below
  // cannot wrap.
  if (generation_ == UINT64_MAX) return Err{std::string("Temporal history generation overflowed")};
  auto frame = render_frame_on_temporal_ring(ring_, project, ordinal, enabled, snapshot, app, image_state, scale, live);
  // A failed render leaves the generation and the caller's commit as they were.
  if (!frame.ok()) return frame;
  ++generation_;
  // The commit describes this frame alone; running totals are kept by add_live_temporal_commit.
  commit = {};
  for (const auto& [key, captured] : ring_.entries.front().captures) {
    // A capture outside the multi-frame sites counts as a previous-frame capture and adds no
    // bytes.
    if (!multi_frame_sites_.contains(key)) {
      ++commit.previous_captures;
      continue;
    }
    ++commit.ring_copies;
    // Four bytes a pixel: a 1920 x 1080 capture adds 8294400. The width is widened first so the
    // product is taken in 64 bits.
    commit.ring_copy_bytes = add_saturating(commit.ring_copy_bytes, std::uint64_t(captured.width) * captured.height * 4);
  }
  return frame;
}

}  // namespace qv
