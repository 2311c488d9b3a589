/*
 * Prepares the nested walk of a group's children, works out where a finished group's image lands
 * on the image below it, and resolves a portal output from the frame's checkpoints.
 * plan_group_walk runs before the children are walked and fills in their context, key prefix and
 * start image. Once they are rendered, group_placement compares the result with that start and
 * with the current image, and place_group_output_cpu carries out the placement on CPU bytes.
 * Portals depend on order too: an output finds its image only if the input's checkpoint was
 * recorded earlier in the same frame.
 */
#include "render/walk_structure.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include "effects/primitive/image_layer.hpp"
#include "effects/transform/crop.hpp"
#include "logging/logging.hpp"
#include "render/stack_temporal.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

using namespace document;

// The first image layer with a known size, the group's items in stack order, nested groups
// searched in place.
std::optional<std::pair<std::uint32_t, std::uint32_t>> group_media_resolution(std::span<const StackItem> items) {
  for (const StackItem& item : items) {
    if (const auto* g = std::get_if<GroupDescriptor>(&item)) {
      if (!g->enabled) continue;
      // A group without usable media does not end the search; the siblings after it are tried
      // next.
      if (auto size = group_media_resolution(g->children)) return size;
    } else if (const auto* e = std::get_if<EffectDescriptor>(&item)) {
      if (!e->enabled || (e->type != "image" && e->type != "ai_image" && e->type != "ai_video")) continue;
      auto p = effects::image_parameters_from_value(e->parameters);
      if (p.ok() && p->assetWidth > 0 && p->assetHeight > 0) return std::pair{p->assetWidth, p->assetHeight};
    }
  }
  return std::nullopt;
}

// Canvas takes the canvas size outright. Otherwise the first media size wins, scaled to the
// preview: 1920x1080 at a scale of 0.5 gives 960x540. Without media, Auto falls back to the size
// of the image below and any other source to the canvas.
std::pair<std::uint32_t, std::uint32_t> self_contained_size(const GroupDescriptor& g, const StackRenderContext& ctx,
                                                            const LayerImage& current) {
  if (g.resolution_source == GroupResolutionSource::Canvas) return {ctx.canvas_width, ctx.canvas_height};
  if (auto media = group_media_resolution(g.children)) {
    const auto side = [&](std::uint32_t s) {
      // The lower bound keeps a tiny side from vanishing (1 at a scale of 0.25 rounds to 0 and
      // becomes 1); the upper one keeps the conversion to 32 bits in range.
      return std::uint32_t(std::clamp(std::round(double(s) * double(ctx.preview_scale)), 1.0, 1e9));
    };
    return clamp_to_max_texture_size(side(media->first), side(media->second));
  }
  if (g.resolution_source == GroupResolutionSource::Auto) return {current.width, current.height};
  return {ctx.canvas_width, ctx.canvas_height};
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Declared ahead because it and mask_holds_geometry call each other.
bool holds_geometry(std::span<const StackItem> items);

bool mask_holds_geometry(const std::optional<MaskGroup>& mask) { return mask && holds_geometry(mask->children); }

// Any crop or resolution effect, enabled or not, in the list, its groups or any present mask.
bool holds_geometry(std::span<const StackItem> items) {
  for (const StackItem& item : items) {
    if (const auto* e = std::get_if<EffectDescriptor>(&item); e && (e->type == "crop" || e->type == "resolution"))
      return true;
    if (const auto* g = std::get_if<GroupDescriptor>(&item); g && holds_geometry(g->children)) return true;
    if (std::visit([](const auto& d) { return mask_holds_geometry(d.mask); }, item)) return true;
  }
  return false;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
std::int64_t round_away(double v) { return std::int64_t(std::round(v)); }

std::int32_t saturate_i32(std::int64_t v) {
  return std::int32_t(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// `out` must stay where it is until the nested walk ends, because its context holds a pointer to
// its own progress member; a copied or moved GroupWalk would still point at the old one.
void plan_group_walk(const GroupWalkCall& c, GroupWalk& out) {
  const GroupDescriptor& g = c.group;
  if (log::enabled(log::Level::Debug, "quorvane::effects::groups"))
    log::debug("quorvane::effects::groups", "rendering group (resident)",
               {{"group_id", g.id},
                {"name", g.name},
                {"children", static_cast<unsigned long>(g.children.size())},
                {"self_contained", g.self_contained}});
  // Starts as a copy of the parent's context, so whatever is not overwritten below, such as the
  // parent's target size for a group that is not self-contained, carries over to the children.
  out.ctx = c.parent;
  out.ctx.item_count = std::uint32_t(g.children.size());
  out.progress.reset();
  if (c.progress) out.progress = enter_progress_scope(*c.progress, g.id);
  out.ctx.progress = out.progress ? &*out.progress : nullptr;
  out.ctx.cache_enabled = c.parent.cache_enabled && !c.live_seen;
  // Looks only at the items before the group, and inherits the parent's answer, so the flag holds
  // at any nesting depth.
  out.ctx.temporal_below = c.parent.temporal_below || stack_uses_temporal_frames(c.items.first(c.index));

  if (!g.self_contained) {
    // The children draw on the image below, so their prefix has to name it: by the key of the
    // items below, or by the parent's prefix when the group comes first. This test also ensures
    // that below_key has a value where the last branch dereferences it.
    if (!stack_caching_active(c.parent) || (c.index > 0 && !c.below_key))
      out.key_prefix = "group-in-" + g.id + "-uncached";
    else if (c.index == 0)
      out.key_prefix = "group-in-" + g.id + "-" + c.parent_prefix.value_or("root");
    else
      out.key_prefix = "group-in-" + g.id + "-" + *c.below_key;
    out.start = c.current;
    return;
  }
  const auto [w, h] = self_contained_size(g, c.parent, c.current);
  if (g.render_local_output)
    out.ctx.target_size.reset();
  else
    out.ctx.target_size = std::pair{c.current.width, c.current.height};
  // The start is always transparent, so the key names no image below, only the sizes the result
  // depends on, for example "self-contained-g1-960x540-target-1920x1080".
  out.key_prefix = "self-contained-" + g.id + "-" + size_text(w, h) + "-target-" +
                   (g.render_local_output ? std::string("local") : size_text(c.current.width, c.current.height));
  // The width is widened before multiplying, so the product is not computed in 32 bits.
  out.start = make_cpu_layer_image(Bytes(std::size_t(w) * h * 4, 0), w, h);
}

std::optional<gpu::PlaceParams> group_placement(const GroupDescriptor& g, const LayerImage& result,
                                                const LayerImage& start, const LayerImage& current) {
  // Only a self-contained group that does not render its local output is placed, and only when its
  // size differs from the current image.
  if (!g.self_contained || g.render_local_output) return std::nullopt;
  if (result.width == current.width && result.height == current.height) return std::nullopt;
  const auto [x, y] = group_output_offset(g.children, result.width, result.height, start.width, start.height,
                                          current.width, current.height);
  return gpu::PlaceParams{result.width, result.height, current.width, current.height, x, y};
}

// Follows the enabled crops in order, tracking the size each one leaves and the summed shift of
// the top-left corner. Example in x: a start 1000 wide on a 1920 canvas is centred at 460; a crop
// with scale 0.5, anchor 0.5 and translate 0.5 shifts by 500 - 250 = 250, giving 710, which is
// also where a 500 wide output would be centred.
std::pair<std::int32_t, std::int32_t> group_output_offset(std::span<const StackItem> children, std::uint32_t w,
                                                          std::uint32_t h, std::uint32_t w0, std::uint32_t h0,
                                                          std::uint32_t canvas_w, std::uint32_t canvas_h) {
  const auto centred = [&](std::uint32_t a, std::uint32_t b) {
    // Signed 64-bit arithmetic lets an output larger than the canvas get a negative offset: 100 -
    // 150 gives -25.
    return std::pair{saturate_i32((std::int64_t(canvas_w) - a) / 2), saturate_i32((std::int64_t(canvas_h) - b) / 2)};
  };
  double sx = w0, sy = h0;
  std::int64_t shift_x = 0, shift_y = 0;
  bool plain = true, cropped = false;
  for (const StackItem& item : children) {
    if (const auto* e = std::get_if<EffectDescriptor>(&item)) {
      if (!e->enabled) continue;
      // A resolution effect or geometry inside a mask cannot be expressed as a shift, so tracking
      // stops and the output is centred by its size.
      if (mask_holds_geometry(e->mask) || e->type == "resolution") {
        plain = false;
        break;
      }
      if (e->type != "crop") continue;
      auto p = effects::crop_parameters_from_value(e->parameters);
      // Rotations, flips, mirrored scales and unreadable parameters also end the tracking; a
      // rotation within 0.001 counts as none.
      if (!p.ok() || p->canvasRotate != effects::CanvasRotate::None || p->flipHorizontal || p->flipVertical ||
          std::fabs(p->transform.rotate) > 0.001f || p->transform.scale.x < 0 || p->transform.scale.y < 0) {
        plain = false;
        break;
      }
      const auto& t = p->transform;
      // Both shifts use the size before this crop, so they must be computed before sx and sy are
      // updated.
      shift_x += round_away(sx * t.translate.x - t.scale.x * sx * t.anchor.x);
      shift_y += round_away(sy * t.translate.y - t.scale.y * sy * t.anchor.y);
      // Rounded and limited to a real texture side, since the next crop's fractions apply to the
      // size this one leaves.
      sx = double(std::clamp<std::int64_t>(round_away(std::fabs(t.scale.x) * sx), 1, kMaxTextureSide));
      sy = double(std::clamp<std::int64_t>(round_away(std::fabs(t.scale.y) * sy), 1, kMaxTextureSide));
      cropped = true;
    } else if (const auto* g = std::get_if<GroupDescriptor>(&item)) {
      // Disabled and self-contained groups are passed over; another group's children work on the
      // same image, so geometry in them ends the tracking.
      if (g->enabled && !g->self_contained && (holds_geometry(g->children) || mask_holds_geometry(g->mask))) {
        plain = false;
        break;
      }
    } else if (std::visit([](const auto& d) { return mask_holds_geometry(d.mask); }, item)) {
      plain = false;
      break;
    }
  }
  // The summed shift is used only if the output did not outgrow its start; a shift left over from
  // an interrupted loop is ignored because plain is false.
  if (plain && cropped && w <= w0 && h <= h0) {
    const auto [x, y] = centred(w0, h0);
    return {saturate_i32(x + shift_x), saturate_i32(y + shift_y)};
  }
  return w != w0 || h != h0 ? centred(w, h) : centred(w0, h0);
}

// Pixels are copied into 32-bit words for place_cpu and back again. The source vector starts
// zeroed and the copy is bounded by both sizes, so an output shorter than its stated size leaves
// transparent pixels instead of reading past its end.
Bytes place_group_output_cpu(const Bytes& output, const gpu::PlaceParams& p) {
  const std::size_t src_pixels = std::size_t(p.src_width) * p.src_height;
  std::vector<std::uint32_t> src(src_pixels), dst(std::size_t(p.dst_width) * p.dst_height);
  std::memcpy(src.data(), output.data(), std::min(output.size(), src_pixels * 4));
  gpu::place_cpu(p, src.data(), dst.data());
  Bytes out(dst.size() * 4);
  std::memcpy(out.data(), dst.data(), out.size());
  return out;
}

LayerImage portal_output_image(RenderScope& scope, const PortalDescriptor& portal, const LayerImage& current) {
  const auto transparent = [&] {
    return make_cpu_layer_image(Bytes(std::size_t(current.width) * current.height * 4, 0), current.width,
                                current.height);
  };
  // Looked up by pair id, under which the portal input left its checkpoint.
  const auto found = scope.checkpoints.find(portal.pair_id);
  // Only a portal that falls back is remembered, so each warns once per frame.
  const bool first_warning = (found == scope.checkpoints.end() || !found->second.image ||
                              found->second.width != current.width || found->second.height != current.height) &&
                             scope.warned_portals.insert(portal.id).second;
  if (found == scope.checkpoints.end()) {
    if (first_warning && log::enabled(log::Level::Warn, "quorvane::effects::portals"))
      log::warn("quorvane::effects::portals", "portal input checkpoint is unavailable; output renders transparent",
                {{"portal_id", portal.id}, {"pair_id", portal.pair_id}});
    return transparent();
  }
  const ScopeCheckpoint& cp = found->second;
  // The stored size must match exactly, as the image is handed on without scaling.
  if (!cp.image || cp.width != current.width || cp.height != current.height) {
    if (first_warning && log::enabled(log::Level::Warn, "quorvane::effects::portals"))
      log::warn("quorvane::effects::portals",
                "portal checkpoint dimensions differ from current stack; output renders transparent",
                {{"portal_id", portal.id},
                 {"pair_id", portal.pair_id},
                 {"checkpoint", size_text(cp.width, cp.height)},
                 {"current", size_text(current.width, current.height)}});
    return transparent();
  }
  // A copy is returned, so the checkpoint stays in the scope for further outputs of the same pair.
  return *cp.image;
}

}  // namespace qv
