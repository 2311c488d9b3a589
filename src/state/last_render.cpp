/*
 * Keeps two records under separate locks: the last picture and a mirror of the stack it came from.
 * The picture is shared on the way in and copied on the way out. The mirror has to be seeded
 * before it can be patched, and each accepted patch returns the generation that the next one must
 * name. The patch functions at the end edit the vector they are given, even when the batch later
 * fails, so the mirror hands them a copy.
 */
#include "state/last_render.hpp"

#include <charconv>
#include <cmath>

namespace qv {

using namespace document;

namespace {

// Shortest text that reads back as the same float ("1", "0.5").
std::string float_text(float v) {
  // The shortest form of a float fits well within 32 characters, so the error code is not checked.
  // No terminator is written, hence the string built from a range.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

template <class Item>
void set_composite(Item& item, const LayerCompositeState& c) {
  item.enabled = c.enabled;
  item.opacity = c.opacity;
  item.blend_mode = c.blend_mode;
  // Decided at compile time, so the template also accepts item types without this field.
  if constexpr (requires { item.channel_opacity; }) item.channel_opacity = c.channel_opacity;
}

}  // namespace

Status<> LastRenderState::store_last_render(std::shared_ptr<const Bytes> pixels, std::uint32_t width,
                                            std::uint32_t height) {
  auto lock = last_.lock();
  if (!lock.ok()) return Err{lock.error()};
  **lock = Stored{std::move(pixels), width, height};
  return ok_unit;
}

Result<std::optional<LastRender>> LastRenderState::read_last_render() {
  auto lock = last_.lock();
  if (!lock.ok()) return Err{lock.error()};
  const auto& last = **lock;
  if (!last) return std::optional<LastRender>();
  // The bytes are copied while the lock is held; a null pointer reads as empty pixels with the
  // size still given.
  return std::optional<LastRender>(LastRender{last->pixels ? *last->pixels : Bytes{}, last->width, last->height});
}

// The value is dropped whatever state it is in, so a poisoned lock need not stop the clearing.
void LastRenderState::clear_last_render() { last_.lock_ignoring_poison()->reset(); }

Result<std::uint64_t> LastStackState::seed_stack_mirror(std::vector<StackItem> stack, float scale, std::uint32_t width,
                                                        std::uint32_t height) {
  // Drawn before the lock, so a failed lock just skips a number.
  std::uint64_t generation = generation_counter_.fetch_add(1) + 1;
  auto lock = mirror_.lock();
  if (!lock.ok()) return Err{lock.error()};
  **lock = Mirror{std::move(stack), generation, scale, width, height};
  return generation;
}

Result<std::optional<StackMirror>> LastStackState::read_stack_mirror() {
  auto lock = mirror_.lock();
  if (!lock.ok()) return Err{lock.error()};
  const Mirror& m = **lock;
  if (!m.stack) return std::optional<StackMirror>();
  return std::optional<StackMirror>(StackMirror{*m.stack, m.generation, m.scale, m.width, m.height});
}

Result<StackMirror> LastStackState::patch_stack_mirror(std::uint64_t expected_generation,
                                                       std::optional<float> expected_scale,
                                                       const std::vector<ParamsPatch>& params,
                                                       const std::vector<CompositePatch>& composites) {
  auto lock = mirror_.lock();
  if (!lock.ok()) return Err{lock.error()};
  Mirror& m = **lock;
  if (!m.stack) return Err{"no rendered stack in mirror — full render required first"};
  // The match must be exact. After a seed returns 1, a patch naming 1 moves the mirror to 2, and
  // another naming 1 is refused.
  if (expected_generation != m.generation)
    return Err{"generation mismatch (expected " + std::to_string(expected_generation) + ", mirror at " +
               std::to_string(m.generation) + "); the stack mirror was rewritten since the caller's last render"};
  // Written as a negated comparison so that a NaN scale is refused too. Without an expected scale
  // the check is skipped.
  if (expected_scale && !(std::fabs(*expected_scale - m.scale) <= 1e-6f))
    return Err{"scale mismatch (expected " + float_text(*expected_scale) + ", got " + float_text(m.scale) +
               "); render quality changed since last full render"};
  // The batch is applied to a copy, kept only when every patch found its layer. A refused
  // batch leaves stack and generation as they were: the page's view is still the mirror's, so
  // its next patch must not be refused for a change that never happened.
  std::vector<StackItem> stack = *m.stack;
  for (const auto& p : params)
    if (!apply_params_patch(stack, p.layer_id, p.params)) return Err{"layer id " + p.layer_id + " not found in mirror"};
  for (const auto& c : composites)
    if (!apply_composite_patch(stack, c.layer_id, c.composite))
      return Err{"layer id " + c.layer_id + " not found in mirror"};
  // Raised even when both patch lists are empty, so the caller must carry on with the returned
  // number.
  m.generation = generation_counter_.fetch_add(1) + 1;
  *m.stack = stack;
  return StackMirror{std::move(stack), m.generation, m.scale, m.width, m.height};
}

bool apply_params_patch(std::vector<StackItem>& stack, std::string_view layer_id, const json::Value& params) {
  bool matched = false;
  for (auto& item : stack) {
    if (auto* e = std::get_if<EffectDescriptor>(&item)) {
      if (e->id == layer_id) e->parameters = params, matched = true;
    } else if (auto* g = std::get_if<GroupDescriptor>(&item)) {
      // The recursive call stands left of the || so that an earlier match does not stop the walk
      // into this group. The group's own id is not compared.
      matched = apply_params_patch(g->children, layer_id, params) || matched;
    } else if (auto* s = std::get_if<Scene3DDescriptor>(&item)) {
      for (auto& node : s->children)
        if (node.id == layer_id) node.parameters = params, matched = true;
    }
  }
  return matched;
}

bool apply_composite_patch(std::vector<StackItem>& stack, std::string_view layer_id, const LayerCompositeState& c) {
  for (auto& item : stack) {
    // An item's own id is tested before its children, and the first match ends the walk, unlike
    // the parameter patch. Nodes inside a 3D scene are not searched, only the scene item itself.
    bool found = std::visit(
        [&](auto& v) {
          if (v.id != layer_id) return false;
          set_composite(v, c);
          return true;
        },
        static_cast<StackItem::variant&>(item));
    if (found) return true;
    if (auto* g = std::get_if<GroupDescriptor>(&item); g && apply_composite_patch(g->children, layer_id, c))
      return true;
  }
  return false;
}

}  // namespace qv
