/*
 * Describes how the layers of the stack are read and written, and answers questions about them for
 * rendering. The "kind" member selects one of four layer types, and the same union serves text,
 * parsed values and buffered content, so these ways in share one set of rules. Groups hold further
 * stack items, which makes the enabled test recursive. The remaining functions map a blend mode to
 * its number and tell whether an effect's type or parameters call for temporal frames.
 */
#include "document/stack_item.hpp"

#include "document/from_content.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const ChannelOpacity*) {
  // Each channel may be left out by itself, so an object naming only `red` is accepted.
  static const RecordDesc d =
      record<ChannelOpacity>("ChannelOpacity", {
                                                   field<&ChannelOpacity::red>("red").defaulted(),
                                                   field<&ChannelOpacity::green>("green").defaulted(),
                                                   field<&ChannelOpacity::blue>("blue").defaulted(),
                                                   field<&ChannelOpacity::alpha>("alpha").defaulted(),
                                               });
  return d;
}

// blendMode and opacity have no default in the array form, so they stay plain optionals;
// the later optionals may be left off its end.
const RecordDesc& record_desc(const EffectDescriptor*) {
  using E = EffectDescriptor;
  // In the array form a field is known by its position, so the order here is part of the format. A
  // new field belongs at the end and needs a default, or shorter arrays would no longer line up.
  static const RecordDesc d =
      variant_record<E>("StackItem", "Effect",
                        {
                            field<&E::id>("id"),
                            field<&E::type>("type"),
                            field<&E::enabled>("enabled"),
                            field<&E::parameters>("parameters"),
                            field<&E::order>("order"),
                            field<&E::blend_mode>("blendMode"),
                            field<&E::opacity>("opacity"),
                            field<&E::channel_opacity>("channelOpacity").defaulted().omit_if_none(),
                            field<&E::name>("name").defaulted().omit_if_none(),
                            field<&E::mask>("mask").defaulted().omit_if_none(),
                            field<&E::locked>("locked").defaulted().omit_if_default(),
                        });
  return d;
}

const RecordDesc& record_desc(const Scene3DDescriptor*) {
  using S = Scene3DDescriptor;
  // `render`, `environment` and `children` may each be missing, which leaves a scene with default
  // blocks and no nodes. `cameraId` has no default. `collapsed` is written even when false,
  // whereas `locked` appears only when it is set.
  static const RecordDesc d =
      variant_record<S>("StackItem", "Scene3D",
                        {
                            field<&S::id>("id"),
                            field<&S::name>("name"),
                            field<&S::enabled>("enabled").defaulted(),
                            field<&S::order>("order"),
                            field<&S::blend_mode>("blendMode"),
                            field<&S::opacity>("opacity"),
                            field<&S::channel_opacity>("channelOpacity").defaulted().omit_if_none(),
                            field<&S::mask>("mask").defaulted().omit_if_none(),
                            field<&S::collapsed>("collapsed").defaulted(),
                            field<&S::locked>("locked").defaulted().omit_if_default(),
                            field<&S::camera_id>("cameraId"),
                            field<&S::render>("render").defaulted(),
                            field<&S::environment>("environment").defaulted(),
                            field<&S::children>("children").defaulted(),
                        });
  return d;
}

const UnionDesc& union_desc(const StackItem*) {
  // With internal tagging "kind" sits among the layer's own members, so no layer record may have a
  // field of that name. The nodes of a 3D scene do have one, but they are nested under `children`
  // and don't clash.
  static const UnionDesc d = union_of<StackItem>("StackItem", {.tagging = Tagging::Internal, .tag = "kind"},
                                                 {
                                                     variant<StackItem, EffectDescriptor>("effect"),
                                                     variant<StackItem, GroupDescriptor>("group"),
                                                     variant<StackItem, Scene3DDescriptor>("scene3d"),
                                                     variant<StackItem, PortalDescriptor>("portal"),
                                                 });
  return d;
}

Result<std::vector<StackItem>, JsonError> read_stack_items(std::string_view text) {
  return from_text<std::vector<StackItem>>(text);
}

// Wraps the array in a value so that the ordinary list reader can be used. The elements are moved
// out, so the caller must not rely on its array afterwards.
Result<std::vector<StackItem>, JsonError> stack_items_from_values(Value::Array&& elements) {
  return from_value<std::vector<StackItem>>(Value(std::move(elements)));
}

Result<std::vector<StackItem>, JsonError> stack_items_from_content(const Content& c) {
  return from_content<std::vector<StackItem>>(c);
}

// A text goes on to `identify_stack_item_kind`. Any other type, such as a number, fails with an
// error that says what was found in place of an identifier.
Result<std::size_t, JsonError> stack_item_kind_from_content(const Content& tag) {
  if (const auto* kind = tag.as_string()) return identify_stack_item_kind(*kind);
  return Err{invalid_type(describe_found(tag), "variant identifier")};
}

Result<ChannelOpacity, JsonError> channel_opacity_from_content(const Content& c) {
  return from_content<ChannelOpacity>(c);
}

// Writes into the caller's writer, so a layer can become part of a larger text without a string of
// its own.
void write_stack_item(Writer& w, const StackItem& item) { Codec<StackItem>::write(w, item); }

// Replaces whatever `out` already holds under `key`; the layers themselves are left untouched.
void stack_items_to_value(Value::Object& out, std::string_view key, const std::vector<StackItem>& items) {
  out.insert_or_assign(std::string(key), to_value(items));
}

// The key is set even when there is no channel opacity, unlike in the layer records above, which
// then leave it out.
void channel_opacity_to_value(Value::Object& out, const std::optional<ChannelOpacity>& c) {
  out.insert_or_assign("channelOpacity", Codec<std::optional<ChannelOpacity>>::to_value(c));
}

std::uint32_t blend_mode_id(const std::optional<std::string>& blend_mode) {
  struct Mode {
    std::string_view text;
    std::uint32_t id;
  };
  // "dodge" and "burn" are second names for 6 and 7, so a number can't be turned back into one
  // certain text. The match is exact: "Multiply" with a capital is not found and gives 0, the same
  // as "normal" and as no mode.
  static constexpr Mode modes[] = {
      {"normal", 0},     {"multiply", 1},    {"screen", 2},      {"overlay", 3},    {"darken", 4},
      {"lighten", 5},    {"color_dodge", 6}, {"dodge", 6},       {"color_burn", 7}, {"burn", 7},
      {"hard_light", 8}, {"soft_light", 9},  {"difference", 10}, {"exclusion", 11},
  };
  if (!blend_mode) return 0;
  for (const Mode& m : modes)
    if (m.text == *blend_mode) return m.id;
  return 0;
}

// A group counts only if its own flag is on and something inside it counts too. An empty group is
// therefore not enabled, nor is one whose only child is a disabled group, whatever that child
// contains.
bool stack_item_is_enabled(const StackItem& item) {
  if (const auto* g = std::get_if<GroupDescriptor>(&item)) {
    if (!g->enabled) return false;
    for (const StackItem& child : g->children)
      if (stack_item_is_enabled(child)) return true;
    return false;
  }
  // The other kinds answer with their own flag, so a 3D scene counts as enabled even if all its
  // nodes are off. The lambda is compiled for every alternative, so a new layer type needs an
  // `enabled` member.
  return std::visit([](const auto& layer) { return layer.enabled; }, static_cast<const StackItem::variant&>(item));
}

namespace {

bool bool_at(const Value& v, std::string_view key) {
  const auto* member = v.find(key);
  // Comparing the optional with true makes a missing member and a non-boolean one, such as 1 or
  // "true", both count as false.
  return member && member->as_bool() == true;
}

}  // namespace

// The request may be a flag at the top level or one inside `temporal`: {"temporalFrames": true}
// and {"temporal": {"frames": true}} both give true, while a frame count such as 8 in either place
// does not.
bool params_request_temporal_frames(const Value& parameters) {
  if (!parameters.is_object()) return false;
  for (const char* key : {"usesTemporalFrames", "temporalFrames", "temporalMode"})
    if (bool_at(parameters, key)) return true;
  const auto* temporal = parameters.find("temporal");
  if (!temporal) return false;
  return bool_at(*temporal, "enabled") || bool_at(*temporal, "frames");
}

// Compares whole names, so the "temporal_" prefix alone is not enough and a new temporal effect
// has to be added to the list. The parameters play no part here; a caller that cares about both
// has to ask both functions.
bool is_temporal_effect_type(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "temporal_motion_trails",       "temporal_data_mosh",     "temporal_difference", "temporal_feedback_warp",
      "temporal_rgb_delay",           "temporal_pixel_smear",   "temporal_pixel_sort", "temporal_freeze_holdout",
      "temporal_slit_scan",           "temporal_long_exposure", "temporal_frame_echo", "temporal_time_shear",
      "temporal_phosphor_persistence"};
  for (auto t : kTypes)
    if (t == type) return true;
  return false;
}

}  // namespace qv::document
