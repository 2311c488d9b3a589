/*
 * Feeds stack items into a running hash and turns its state into key text. Items, masks and their
 * children are walked recursively in stack order, each opened by a word for its kind. The hasher
 * is carried from item to item, so a key taken after one item also covers those hashed before it.
 * Changing the order or form of the writes changes the keys.
 */
#include "render/cache_key.hpp"

#include "document/scene3d.hpp"
#include "json/text.hpp"

namespace qv {

namespace {

using namespace document;

void write_enum(SipHasher& h, auto value) { h.write_u64(std::uint64_t(value)); }

void write_layer_fields(SipHasher& h, const std::optional<std::string>& blend_mode,
                        const std::optional<float>& opacity) {
  if (blend_mode) h.write_text(*blend_mode);
  if (opacity) h.write_f32(*opacity);
}

void write_channel_opacity(SipHasher& h, const std::optional<ChannelOpacity>& c) {
  if (!c) return;
  for (float v : {c->red, c->green, c->blue, c->alpha}) h.write_f32(v);
}

}  // namespace

void hash_mask_group(const std::optional<MaskGroup>& mask, SipHasher& h) {
  if (!mask) {
    // The absence of a mask is written too, so it differs from a mask that is present but
    // disabled.
    h.write_text("no-mask");
    return;
  }
  h.write_text("mask");
  h.write_text(mask->id);
  write_enum(h, mask->source);
  write_enum(h, mask->interpretation);
  write_enum(h, mask->output.semantic);
  h.write_flag(mask->invert);
  h.write_flag(mask->disabled);
  // Mask children are full stack items, so the two hash functions call each other down to the
  // innermost mask.
  for (const auto& child : mask->children) hash_stack_item(child, h);
}

void hash_stack_item(const StackItem& item, SipHasher& h) {
  if (const auto* e = std::get_if<EffectDescriptor>(&item)) {
    h.write_text("effect");
    h.write_text(e->id);
    h.write_text(e->type);
    h.write_flag(e->enabled);
    h.write_i32(e->order);
    // Parameters count as their compact JSON text, so a change in that text gives a new key.
    h.write_text(json::write_compact(e->parameters));
    write_layer_fields(h, e->blend_mode, e->opacity);
    write_channel_opacity(h, e->channel_opacity);
    hash_mask_group(e->mask, h);
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item)) {
    h.write_text("group");
    h.write_text(g->id);
    h.write_flag(g->enabled);
    h.write_i32(g->order);
    h.write_flag(g->self_contained);
    // The resolution source counts only for a self-contained group; changing it on another group
    // keeps the key.
    if (g->self_contained) write_enum(h, g->resolution_source);
    h.write_flag(g->render_local_output);
    write_layer_fields(h, g->blend_mode, g->opacity);
    write_channel_opacity(h, g->channel_opacity);
    hash_mask_group(g->mask, h);
    for (const auto& child : g->children) hash_stack_item(child, h);
  } else if (const auto* s = std::get_if<Scene3DDescriptor>(&item)) {
    h.write_text("scene3d");
    h.write_text(s->id);
    h.write_flag(s->enabled);
    h.write_i32(s->order);
    h.write_text(s->camera_id);
    write_layer_fields(h, s->blend_mode, s->opacity);
    write_channel_opacity(h, s->channel_opacity);
    h.write_text(serialize_scene3d_environment(s->environment));
    h.write_text(serialize_scene3d_render_settings(s->render));
    hash_mask_group(s->mask, h);
    for (const auto& node : s->children) {
      h.write_text(node.id);
      h.write_text(node.kind);
      h.write_text(node.node_type);
      h.write_flag(node.enabled);
      h.write_u32(std::uint32_t(node.order));
      h.write_text(json::write_compact(node.parameters));
    }
  } else {
    // The remaining alternative: std::get would throw if StackItem gained a type with no branch
    // above.
    const auto& p = std::get<PortalDescriptor>(item);
    h.write_text("portal");
    h.write_text(p.id);
    write_enum(h, p.role);
    h.write_text(p.pair_id);
    h.write_flag(p.enabled);
    h.write_i32(p.order);
    h.write_text(p.color_id);
    write_layer_fields(h, p.blend_mode, p.opacity);
    hash_mask_group(p.mask, h);
  }
}

std::string finish_render_cache_key(const SipHasher& h, std::uint64_t image_generation, std::int32_t input_width,
                                    std::int32_t input_height, std::uint64_t context_word, float scale) {
  // The closing words go into the copy only. Written into `h` itself, they would become part of
  // the next item's prefix.
  SipHasher copy = h;
  copy.write_u64(image_generation);
  copy.write_i32(input_width);
  copy.write_i32(input_height);
  copy.write_f32(scale);
  copy.write_u64(context_word);
  return hex_key(copy.finish());
}

}  // namespace qv
