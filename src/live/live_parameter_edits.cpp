/*
 * Swaps the parameters of one effect in place, wherever it sits in the stack tree, or answers why
 * that needs a rebuild. apply_in and apply_to_mask call each other to go down through groups and
 * masks, depth first. Applied or a refusal text ends the search at once, while NotFound lets it go
 * on, so the first match decides. Ids are compared on effects and 3D scenes; a group is only
 * searched through, never matched.
 */
#include "live/live_parameter_edits.hpp"

#include <array>

#include "json/record.hpp"

namespace qv {
namespace {

// Effects whose set-up reads their parameters once: an edit needs a new route.
bool edit_needs_rebuild(std::string_view type) {
  static constexpr std::array<std::string_view, 10> kRebuild = {
      "crop", "image", "brush", "select", "ai_edit", "ai_image", "ai_video", "resolution", "ai_outpaint",
      "three_d_augment"};
  // Types with this prefix need a rebuild although the table does not list them.
  if (type.starts_with("temporal_")) return true;
  for (auto t : kRebuild)
    if (t == type) return true;
  return false;
}

std::variant<ContinuousEdit, std::string> apply_in(std::vector<document::StackItem>& items,
                                                   const ContinuousParameterChange& change);

std::variant<ContinuousEdit, std::string> apply_to_mask(std::optional<document::MaskGroup>& mask,
                                                        const ContinuousParameterChange& change) {
  // A missing mask answers NotFound, not a refusal, so the caller moves on to the next item.
  if (!mask) return ContinuousEdit::NotFound;
  return apply_in(mask->children, change);
}

std::variant<ContinuousEdit, std::string> apply_in(std::vector<document::StackItem>& items,
                                                   const ContinuousParameterChange& change) {
  for (auto& item : items) {
    std::variant<ContinuousEdit, std::string> found = ContinuousEdit::NotFound;
    if (auto* e = std::get_if<document::EffectDescriptor>(&item)) {
      if (e->id == change.id) {
        // Both tests come before the assignment, so a refused edit leaves the effect as it was.
        if (edit_needs_rebuild(e->type) || !same_parameter_shape(e->parameters, change.parameters))
          return std::string("Parameter edit requires a Live route rebuild");
        // The whole value is replaced, not merged: the change must carry every parameter, and the
        // shape test has already made sure that no key is missing.
        e->parameters = change.parameters;
        return ContinuousEdit::Applied;
      }
      found = apply_to_mask(e->mask, change);
    } else if (auto* g = std::get_if<document::GroupDescriptor>(&item)) {
      found = apply_in(g->children, change);
      // The mask is searched only when the children gave NotFound; otherwise its own NotFound
      // would overwrite an edit already applied or refused there.
      if (std::holds_alternative<ContinuousEdit>(found) && std::get<ContinuousEdit>(found) == ContinuousEdit::NotFound)
        found = apply_to_mask(g->mask, change);
    } else if (auto* s = std::get_if<document::Scene3DDescriptor>(&item)) {
      // A scene's objects are built into its route; none of their edits is applied live yet.
      if (s->id == change.id) return std::string("Scene edit requires a Live route rebuild");
    }
    // A refusal is held as a string, on which std::get<ContinuousEdit> would throw, so the
    // alternative is tested first.
    if (!std::holds_alternative<ContinuousEdit>(found) || std::get<ContinuousEdit>(found) != ContinuousEdit::NotFound)
      return found;
  }
  return ContinuousEdit::NotFound;
}

}  // namespace

// The pointer argument only selects the overload and is not read. The description is built on the
// first call and outlives every caller.
const json::RecordDesc& record_desc(const ContinuousParameterChange*) {
  using C = ContinuousParameterChange;
  static const json::RecordDesc d =
      json::record<C>("ContinuousParameterChange", {json::field<&C::id>("id"), json::field<&C::parameters>("parameters")});
  return d;
}

bool same_parameter_shape(const json::Value& a, const json::Value& b) {
  // Numbers are matched before kinds are compared, so 1 may become 1.5 however each is stored.
  if (a.is_number() && b.is_number()) return true;
  if (a.kind() != b.kind()) return false;
  if (const auto* x = a.as_array()) {
    const auto* y = b.as_array();
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!same_parameter_shape((*x)[i], (*y)[i])) return false;
    return true;
  }
  if (const auto* x = a.as_object()) {
    const auto* y = b.as_object();
    // Equal sizes plus every key of one found in the other mean the same key set: {"x":1} to
    // {"x":2} passes, {"x":1} to {"y":1} does not.
    if (x->size() != y->size()) return false;
    for (const auto& [key, value] : *x) {
      const json::Value* other = b.find(key);
      if (!other || !same_parameter_shape(value, *other)) return false;
    }
    return true;
  }
  // For strings, flags and null the kind alone decides, so one text may replace another, but null
  // cannot become a text.
  return true;
}

std::variant<ContinuousEdit, std::string> apply_continuous_parameter_change(std::vector<document::StackItem>& items,
                                                                            const ContinuousParameterChange& change) {
  return apply_in(items, change);
}

}  // namespace qv
