/*
 * Splits an enabled stack into leading items that look the same in all frames and a tail that
 * changes, then renders frames from that split. find_stable_prefix gives the split index,
 * build_stable_prefix_snapshot renders the items before it once, and render_animated_stack_frame
 * samples the tracks at the frame's time and draws the rest on that image. Both renders end in
 * render_stack_frame_at_time. A snapshot fits just the enabled list, scale and document image it
 * was built from, so the frame calls must be given the same ones.
 */
#include "animation/animated_frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "animation/stack_overrides.hpp"
#include "logging/logging.hpp"
#include "render/stack_checks.hpp"
#include "state/effect_cache.hpp"

namespace qv {

using document::EffectDescriptor;
using document::GroupDescriptor;
using document::Scene3DDescriptor;
using document::StackItem;

namespace {

// Numbers are compared as doubles, so an integer 1 and a float 1.0 count as equal and do not make
// a track look animated. Other kinds use the equality of json::Value.
bool same_value(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) return *a.as_f64() == *b.as_f64();
  return a == b;
}

void collect_ids(std::span<const StackItem> items, IdSet& out);

void collect_item_ids(const StackItem& item, IdSet& out) {
  std::visit(
      [&](const auto& layer) {
        // A disabled layer hides its whole subtree: neither its mask nor its children are visited,
        // so their ids stay out even if they are enabled themselves.
        if (!layer.enabled) return;
        out.insert(layer.id);
        if (layer.mask && !layer.mask->disabled) collect_ids(layer.mask->children, out);
        // Tested before the plain children case because these layers have children too, but theirs
        // are nodes read directly here, not items that collect_ids could walk.
        if constexpr (requires { layer.camera_id; }) {
          for (const auto& node : layer.children)
            if (node.enabled) out.insert(node.id);
        } else if constexpr (requires { layer.children; }) {
          collect_ids(layer.children, out);
        }
      },
      static_cast<const StackItem::variant&>(item));
}

void collect_ids(std::span<const StackItem> items, IdSet& out) {
  for (const auto& item : items) collect_item_ids(item, out);
}

struct Canvas {
  std::uint32_t width = 1, height = 1;
  std::shared_ptr<const Bytes> pixels;
  std::uint64_t generation = 0;
};

// The document size times the scale (floor, at least 1, in single precision), filled as the
// blank canvas is.
Result<Canvas> fresh_canvas(ImageStateManager& image_state, float scale) {
  auto size = image_state.image_dimensions();
  if (!size.ok()) return Err{size.error()};
  if (!*size) return Err{"No image loaded"};
  // Must come before the sides are computed: a NaN would pass through std::max unchanged, and
  // converting it to an integer is undefined.
  if (!std::isfinite(scale) || scale <= 0) return Err{"render scale must be a finite number above 0"};
  // A side of 1921 at scale 0.5 gives 960.5 and so 960; a side of 500 at scale 0.001 gives 0 and
  // is raised to 1.
  const auto side = [&](std::uint32_t s) { return std::max(std::floor(scale * float(s)), 1.0f); };
  const float w = side((*size)->first), h = side((*size)->second);
  // Checked on 64-bit values, before the sides are narrowed to 32 bits and before the pixel buffer
  // is allocated.
  if (auto s = check_image_size("Render", std::uint64_t(w), std::uint64_t(h)); !s.ok()) return Err{s.error()};
  auto fill = image_state.blank_canvas_fill_color();
  if (!fill.ok()) return Err{fill.error()};
  auto generation = image_state.image_generation();
  if (!generation.ok()) return Err{generation.error()};
  Canvas c{std::uint32_t(w), std::uint32_t(h), nullptr, *generation};
  c.pixels = std::make_shared<const Bytes>(fill_canvas_pixels(*fill, c.width, c.height));
  return c;
}

}  // namespace

IdSet collect_enabled_item_ids(std::span<const StackItem> items) {
  IdSet out;
  collect_ids(items, out);
  return out;
}

// True if the item's picture can differ between frames; one dependent descendant is enough.
// Neither the layer's enabled flag nor the mask's disabled flag is read, so a hidden child can
// count as well. That errs towards rendering more per frame, not towards a stale snapshot.
bool stack_item_depends_on_frame(const StackItem& item, const IdSet& animated) {
  return std::visit(
      [&](const auto& layer) {
        if (animated.contains(layer.id)) return true;
        if (layer.mask)
          for (const auto& child : layer.mask->children)
            if (stack_item_depends_on_frame(child, animated)) return true;
        if constexpr (requires { layer.type; }) {
          if (document::is_temporal_effect_type(layer.type)) return true;
          // A layer that shows a video or live source moves by itself, even when no track names
          // it.
          if (layer.type == "image" || layer.type == "ai_image" || layer.type == "ai_video")
            if (const auto* kind = layer.parameters.find("sourceKind"))
              if (const auto* text = kind->as_string(); text && (*text == "video" || *text == "live")) return true;
          return document::params_request_temporal_frames(layer.parameters);
        } else if constexpr (requires { layer.camera_id; }) {
          for (const auto& node : layer.children)
            if (node.enabled &&
                (animated.contains(node.id) || document::params_request_temporal_frames(node.parameters)))
              return true;
          return false;
        } else if constexpr (requires { layer.children; }) {
          for (const auto& child : layer.children)
            if (stack_item_depends_on_frame(child, animated)) return true;
          return false;
        } else {
          return false;
        }
      },
      static_cast<const StackItem::variant&>(item));
}

// Works in two passes: first the ids whose values change are gathered, then the stack is searched
// for the first item that depends on one of them or on time itself.
StablePrefix find_stable_prefix(std::span<const StackItem> enabled,
                                const std::vector<document::RenderAnimationTrack>& tracks, const IdSet& driven) {
  StablePrefix out;
  // Tracks and driven ids that aim at disabled or absent items are dropped here, so they cannot
  // shorten the prefix.
  const IdSet present = collect_enabled_item_ids(enabled);
  for (const auto& id : driven)
    if (present.contains(id)) out.animated.insert(id);
  for (const auto& track : tracks) {
    if (!present.contains(track.effect_id)) continue;
    const json::Value* first = nullptr;
    for (const auto& key : track.keyframes) {
      if (key.disabled) continue;
      // Comparing with the first enabled key is enough to find a change. Values 3, 3, 3 leave the
      // target out, while 0, 5, 0 add it at the second key. A track with one enabled key, or none,
      // never counts as animated.
      if (!first) {
        first = &key.value;
      } else if (!same_value(*first, key.value)) {
        out.animated.insert(track.effect_id);
        break;
      }
    }
  }
  // The first dependent item ends the prefix even if constant items follow, since those are drawn
  // on top of its changing result. With A, B, C and only B animated the index is 1, and C is drawn
  // again in each frame.
  for (std::size_t i = 0; i < enabled.size(); ++i)
    if (stack_item_depends_on_frame(enabled[i], out.animated)) {
      out.first_dependent = i;
      break;
    }
  return out;
}

Result<RenderedPixels> render_stack_frame_at_time(const FrameAtTime& f) {
  if (auto s = check_stack_limits(f.items); !s.ok()) return Err{s.error()};
  if (auto s = check_portal_order(f.items); !s.ok()) return Err{s.error()};
  // A new cache per call means that frames rendered in parallel do not share one, and that no
  // result from another time can be picked up.
  auto cache = new_effect_cache();
  StackRenderInput input{.items = f.items,
                         .image_generation = f.image_generation,
                         .canvas_width = f.width,
                         .canvas_height = f.height,
                         .cache_enabled = true,
                         .start_pixels = f.canvas};
  // The request holds plain pointers to input and cache, so both locals must live until the render
  // call returns.
  OneFrameRequest one{.input = &input,
                      .app = f.app,
                      .cache = cache.get(),
                      .time_mode = 1,
                      .preview_scale = f.scale,
                      .timeline_time = f.time,
                      .temporal = f.temporal};
  auto frame = render_stack_on_selected_path(one);
  if (!frame.ok()) return Err{std::move(frame).error()};
  return layer_image_pixels(std::move(frame->image));
}

Result<std::optional<StablePrefixSnapshot>> build_stable_prefix_snapshot(std::span<const StackItem> enabled,
                                                                         std::optional<std::size_t> first_dependent,
                                                                         AppHandle& app, ImageStateManager& image_state,
                                                                         float scale) {
  // No dependent item makes the whole stack the prefix. An index of 0 means the first item already
  // changes, so there is nothing to render ahead.
  const std::size_t prefix_len = first_dependent.value_or(enabled.size());
  if (prefix_len == 0) return std::optional<StablePrefixSnapshot>{};
  auto canvas = fresh_canvas(image_state, scale);
  if (!canvas.ok()) return Err{std::move(canvas).error()};
  // The time stays at its default of 0, because the prefix ends before the first item found to
  // depend on the frame.
  FrameAtTime f{.items = {enabled.begin(), enabled.begin() + std::ptrdiff_t(prefix_len)},
                .canvas = canvas->pixels,
                .width = canvas->width,
                .height = canvas->height,
                .scale = scale,
                .image_generation = canvas->generation,
                .app = &app};
  auto rendered = render_stack_frame_at_time(f);
  if (!rendered.ok()) return Err{std::move(rendered).error()};
  // The pixels move into shared, constant storage, so later frames can start from this image by
  // sharing the pointer instead of copying it.
  StablePrefixSnapshot snap{std::make_shared<const Bytes>(std::move(rendered->pixels)), prefix_len, rendered->width,
                            rendered->height};
  log::debug(
      "quorvane::render::animation", "stable-prefix snapshot built",
      {{"prefix_len", prefix_len}, {"width", snap.width}, {"height", snap.height}, {"bytes", snap.image->size()}});
  return std::optional<StablePrefixSnapshot>{std::move(snap)};
}

double animation_frame_time(const document::RenderAnimationProject& project, std::uint32_t frame) {
  // A step of 0 counts as 1, which keeps the division below defined. With step 3 and rate 30,
  // frame 7 gives 3 * (7 / 3) = 6, so 6 / 30 = 0.2 seconds. The frame rate is not checked here and
  // must be above 0.
  const std::uint32_t step = std::max<std::uint32_t>(project.frame_step, 1);
  return double(std::uint64_t(step) * (frame / step)) / project.frame_rate;
}

Result<RenderedPixels> render_animated_stack_frame(const document::RenderAnimationProject& project, std::uint32_t frame,
                                                   std::span<const StackItem> enabled,
                                                   const StablePrefixSnapshot* snapshot, AppHandle& app,
                                                   ImageStateManager& image_state, float scale,
                                                   const TemporalRenderContext* temporal,
                                                   const StackValueOverrides* live) {
  const double time = animation_frame_time(project, frame);
  auto values = sample_parameter_tracks(project.tracks, collect_enabled_item_ids(enabled), time);
  if (!values.ok()) return Err{std::move(values).error()};
  // Written after sampling, so a live value wins over a track's value for the same path;
  // operator[] also creates targets and paths that no track has.
  if (live)
    for (const auto& [target, paths] : *live)
      for (const auto& [path, value] : paths) (*values)[target][path] = value;
  FrameAtTime f{.scale = scale, .time = time, .app = &app, .temporal = temporal};
  std::size_t start = 0;
  if (snapshot) {
    log::debug("quorvane::render::animation", "rendering suffix from prefix snapshot",
               {{"prefix_len", snapshot->prefix_len}});
    start = snapshot->prefix_len;
    // The snapshot already holds the whole stack. Its image is shared by other frames, so the
    // caller gets a copy it may change.
    if (start >= enabled.size()) return RenderedPixels{*snapshot->image, snapshot->width, snapshot->height};
    f.canvas = snapshot->image;
    f.width = snapshot->width;
    f.height = snapshot->height;
    // The snapshot does not store a generation, so the current one is read for each frame.
    auto generation = image_state.image_generation();
    if (!generation.ok()) return Err{generation.error()};
    f.image_generation = *generation;
  } else {
    auto canvas = fresh_canvas(image_state, scale);
    if (!canvas.ok()) return Err{std::move(canvas).error()};
    f.canvas = canvas->pixels;
    f.width = canvas->width;
    f.height = canvas->height;
    f.image_generation = canvas->generation;
  }
  // Start is the snapshot's prefix length, or 0 on a fresh canvas, so no item is drawn twice or
  // left out.
  f.items = resolve_animated_stack_tail(enabled, start, *values);
  return render_stack_frame_at_time(f);
}

}  // namespace qv
