/*
 * Answers questions about masks by item id and renders a mask group to bytes. The id searches go
 * down through nested groups and masks. mask_host_size works out the image size that reaches a
 * layer by replaying only the size arithmetic of crops and resolution changes, without rendering.
 * The last two functions draw a mask's children on the selected walk and bring the picture to the
 * CPU, where it is read as a mask.
 */
#include "render/mask_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "effects/transform/crop.hpp"
#include "effects/transform/resolution.hpp"
#include "gpu/context.hpp"
#include "render/cpu_walk.hpp"
#include "render/layer_mask.hpp"
#include "render/resident_walk.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

using namespace document;

// Rounds first and clamps second, so 0.3 becomes 0 and then 1: a side is never empty.
std::uint32_t held(double v) { return std::uint32_t(std::clamp(std::round(v), 1.0, double(kMaxTextureSide))); }

std::pair<std::uint32_t, std::uint32_t> crop_size(const effects::CropParameters& p, std::uint32_t w, std::uint32_t h) {
  // The sign of a scale does not affect the size, hence the absolute value. The scale applies to
  // the axes before rotation: 1920x1080 scaled by 0.5 in x is 960x1080, and a quarter turn makes
  // it 1080x960.
  std::uint32_t nw = held(std::fabs(p.transform.scale.x) * w), nh = held(std::fabs(p.transform.scale.y) * h);
  if (p.canvasRotate == effects::CanvasRotate::Cw90 || p.canvasRotate == effects::CanvasRotate::Ccw90)
    std::swap(nw, nh);
  return {nw, nh};
}

std::pair<std::uint32_t, std::uint32_t> resolution_size(const effects::ResolutionParameters& p, std::uint32_t w,
                                                        std::uint32_t h) {
  double nw, nh;
  if (p.mode == "fixed") {
    nw = std::max(1u, p.width);
    // With the aspect locked the height parameter is ignored: width 1280 on a 1920x1080 input
    // gives 720. The division needs a non-zero w and h, which mask_host_size keeps.
    nh = std::max(1.0, p.lockAspect ? std::round(nw / (double(w) / double(h))) : double(p.height));
  } else {
    // Despite its name this is a factor: 0.5 halves each side and 3 is the largest enlargement.
    const double f = std::clamp(double(p.percentage), 0.01, 3.0);
    nw = std::max(1.0, std::round(f * w));
    nh = std::max(1.0, std::round(f * h));
  }
  const double larger = std::max(nw, nh);
  // Both sides shrink by the same factor, which keeps the aspect: a picture twice the limit wide
  // and exactly the limit high ends at the limit by half of it.
  if (larger > kMaxTextureSide) return {held(nw * kMaxTextureSide / larger), held(nh * kMaxTextureSide / larger)};
  return {std::uint32_t(nw), std::uint32_t(nh)};
}

bool mask_contains(const std::optional<MaskGroup>& mask, std::string_view id) {
  return mask && stack_contains_item_id(mask->children, id);
}

}  // namespace

// Null means that no item has the id, while a pointer to an empty optional means the item exists
// without a mask. The pointer leads into items, so it lasts only as long as they do.
const std::optional<MaskGroup>* find_item_mask_by_id(std::span<const StackItem> items, std::string_view id) {
  for (const StackItem& item : items) {
    // The lambda returns a reference on purpose: a copy would leave the returned address dangling.
    const std::optional<MaskGroup>& mask = std::visit(
        [](const auto& d) -> const auto& { return d.mask; }, item);
    if (std::visit([](const auto& d) -> std::string_view { return d.id; }, item) == id) return &mask;
    if (const auto* g = std::get_if<GroupDescriptor>(&item))
      if (const auto* found = find_item_mask_by_id(g->children, id)) return found;
    // The children of an effect's own mask are not searched here, unlike in
    // stack_contains_item_id.
    if (mask && !std::holds_alternative<EffectDescriptor>(item))
      if (const auto* found = find_item_mask_by_id(mask->children, id)) return found;
  }
  return nullptr;
}

bool stack_contains_item_id(std::span<const StackItem> items, std::string_view id) {
  for (const StackItem& item : items) {
    if (std::visit([](const auto& d) -> std::string_view { return d.id; }, item) == id) return true;
    if (std::visit([&](const auto& d) { return mask_contains(d.mask, id); }, item)) return true;
    if (const auto* g = std::get_if<GroupDescriptor>(&item); g && stack_contains_item_id(g->children, id)) return true;
  }
  return false;
}

std::pair<std::uint32_t, std::uint32_t> mask_host_size(std::span<const StackItem> sorted, std::string_view layer_id,
                                                       std::uint32_t width, std::uint32_t height) {
  // Both sides start at 1 or more and both size helpers keep them so, which the aspect division
  // depends on.
  std::pair<std::uint32_t, std::uint32_t> size{std::max(width, 1u), std::max(height, 1u)};
  for (const StackItem& item : sorted) {
    // Stops before the layer itself, so its own resize is not counted. For a layer inside a group,
    // or in the mask of a group, portal or 3D scene, the size is the one that reaches that
    // container.
    if (std::visit([](const auto& d) -> std::string_view { return d.id; }, item) == layer_id) break;
    if (const auto* g = std::get_if<GroupDescriptor>(&item);
        g && (stack_contains_item_id(g->children, layer_id) || mask_contains(g->mask, layer_id)))
      break;
    if ((std::holds_alternative<Scene3DDescriptor>(item) || std::holds_alternative<PortalDescriptor>(item)) &&
        std::visit([&](const auto& d) { return mask_contains(d.mask, layer_id); }, item))
      break;
    const auto* e = std::get_if<EffectDescriptor>(&item);
    if (!e) continue;
    if (e->type == "crop") {
      // Parameters that do not parse leave the size as it was.
      if (auto p = effects::crop_parameters_from_value(e->parameters); p.ok())
        size = crop_size(*p, size.first, size.second);
    } else if (e->type == "resolution") {
      if (auto p = effects::resolution_parameters_from_value(e->parameters); p.ok())
        size = resolution_size(*p, size.first, size.second);
    }
  }
  return size;
}

MaskStackWalk mask_walk_on_selected_path() {
  return
      [](auto items, LayerImage start, const StackRenderContext& c, const std::string& prefix) -> Result<LayerImage> {
        // The walk is chosen at each call, not when this function object is made.
        if (chosen_stack_walk() == StackWalk::Cpu) return cpu_walk_in_new_scope(items, std::move(start), c, prefix);
        auto out = resident_walk_in_new_scope(items, std::move(start), c, prefix);
        // Errors and CPU pictures pass straight through. A GPU picture is read back below, because
        // render_mask_group_cpu takes the bytes directly and would throw on GPU pixels.
        if (!out.ok() || !layer_image_is_gpu(*out)) return out;
        const auto& device = gpu::shared_gpu_device();
        if (!device.ok()) return Err{device.error()};
        auto bytes = layer_image_to_cpu(*out, **device);
        if (!bytes.ok()) return Err{bytes.error()};
        return LayerImage{out->width, out->height, std::move(*bytes)};
      };
}

Result<Bytes> render_mask_group_bytes(const MaskGroup& mask, std::uint32_t width, std::uint32_t height,
                                      const StackRenderContext& ctx, const Bytes* source) {
  // A null source, or one whose length is not width x height x 4, makes the children draw on
  // transparent pixels.
  return render_mask_group_cpu(mask, width, height, ctx, source, mask_walk_on_selected_path());
}

}  // namespace qv
